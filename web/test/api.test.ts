import { describe, expect, it, vi } from 'vitest';
import { ApiError, Client, describe as describeError, nodePath, onNode } from '../src/api';

function answering(status: number, body: string, headers: Record<string, string> = {}) {
  return vi.fn(async () => new Response(status === 204 ? null : body, { status, headers }));
}

async function failure(promise: Promise<unknown>): Promise<ApiError> {
  try {
    await promise;
  } catch (error) {
    expect(error).toBeInstanceOf(ApiError);
    return error as ApiError;
  }
  throw new Error('the call succeeded');
}

describe('the client', () => {
  const errorCases = [
    {
      what: 'the error body with problems',
      status: 400,
      body: '{"code":"invalid","message":"the definition is not valid","problems":[{"path":"devices[2].devno","message":"is taken"}]}',
      code: 'invalid',
      message: 'the definition is not valid',
      problems: [{ path: 'devices[2].devno', message: 'is taken' }],
    },
    {
      what: 'a route not built yet',
      status: 501,
      body: '{"code":"not_implemented","message":"not implemented"}',
      code: 'not_implemented',
      message: 'not implemented',
      problems: [],
    },
    {
      what: "the power routes' own body",
      status: 409,
      body: '{"error":"not_drained","message":"the Node was not stopped: 0 of 1 Execution Space(s) stopped; still running: [a]","drain":{"remaining":1,"outcomes":[]}}',
      code: 'not_drained',
      message: 'the Node was not stopped: 0 of 1 Execution Space(s) stopped; still running: [a]',
      problems: [],
    },
    { what: 'a plain-text answer', status: 404, body: '404 page not found\n', code: 'http_404', message: '404 page not found', problems: [] },
    { what: 'an empty answer', status: 502, body: '', code: 'http_502', message: '502', problems: [] },
    { what: 'an error body without a message', status: 500, body: '{"code":"internal"}', code: 'internal', message: '500', problems: [] },
  ];
  it.each(errorCases)('reads $what', async ({ status, body, code, message, problems }) => {
    const client = new Client(answering(status, body));
    const error = await failure(client.get('/api/v1/x'));
    expect(error.status).toBe(status);
    expect(error.code).toBe(code);
    expect(error.message).toBe(message);
    expect(error.problems).toEqual(problems);
  });

  it('keeps the drain report of a refused power request', async () => {
    const client = new Client(answering(409, '{"error":"not_drained","message":"m","drain":{"remaining":1}}'));
    const error = await failure(client.post('/api/v1/nodes/n/shutdown'));
    expect((error.body as { drain: { remaining: number } }).drain.remaining).toBe(1);
  });

  it('answers 204 with nothing and sends JSON bodies', async () => {
    const fetcher = answering(204, '');
    const client = new Client(fetcher);
    await expect(client.post('/api/v1/execution-spaces/a/force-stop', { force: true })).resolves.toBeUndefined();
    const [url, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/api/v1/execution-spaces/a/force-stop');
    expect(init.method).toBe('POST');
    expect(init.body).toBe('{"force":true}');
    expect((init.headers as Record<string, string>)['Content-Type']).toBe('application/json');
    expect(init.credentials).toBe('same-origin');
  });

  it('sends no content type without a body and puts the query after the path', async () => {
    const fetcher = answering(200, '{"events":[]}');
    const client = new Client(fetcher);
    await client.get('/api/v1/audit', { query: { limit: 200, skip: undefined } });
    const [url, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/api/v1/audit?limit=200');
    expect((init.headers as Record<string, string>)['Content-Type']).toBeUndefined();
  });

  it('reports a refused connection as the daemon not being reachable, with the reason', async () => {
    const client = new Client(vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    const error = await failure(client.get('/api/v1/nodes'));
    expect(error.status).toBe(0);
    expect(error.message).toBe('the daemon is not reachable: Failed to fetch');
  });

  it('tells its listeners of a 401, except for calls that handle it themselves', async () => {
    const client = new Client(answering(401, '{"code":"unauthorized","message":"sign in, or present a bearer token, to use this API"}'));
    const heard: string[] = [];
    const stop = client.onUnauthorized((error) => heard.push(error.message));
    await failure(client.get('/api/v1/nodes'));
    await failure(client.post('/api/v1/login', {}, { noUnauthorizedHook: true }));
    stop();
    await failure(client.get('/api/v1/nodes'));
    expect(heard).toEqual(['sign in, or present a bearer token, to use this API']);
  });

  it('tells a route not built from a Node that cannot do it', () => {
    expect(describeError(new ApiError(501, 'not_implemented', 'not implemented'))).toBe('not available yet: not implemented');
    expect(describeError(new ApiError(501, 'unsupported', 'this build cannot reach that Node\'s API'))).toBe(
      "not available there: this build cannot reach that Node's API",
    );
  });
});

describe('paths about Nodes', () => {
  const cases = [
    { what: 'the local Node', node: { id: 'qnod-1', kind: 'local' }, rest: '/volumes', path: '/api/v1/nodes/qnod-1/volumes' },
    { what: 'a Node of empty kind', node: { id: 'qnod-1', kind: '' }, rest: 'overview', path: '/api/v1/nodes/qnod-1/overview' },
    {
      what: 'a remote Node, under the id its daemon knows',
      node: { id: 'qnod-2', kind: 'remote', remoteLocalId: 'qnod-9' },
      rest: '/storage-pools',
      path: '/api/v1/via/qnod-2/api/v1/nodes/qnod-9/storage-pools',
    },
    { what: 'a remote Node not asked yet', node: { id: 'qnod-2', kind: 'remote' }, rest: '', path: '/api/v1/via/qnod-2/api/v1/nodes/qnod-2' },
  ];
  it.each(cases)('$what', ({ node, rest, path }) => {
    expect(nodePath(node, rest)).toBe(path);
  });

  it('relays a path about an object of a remote Node unchanged', () => {
    expect(onNode({ id: 'qnod-2', kind: 'remote' }, '/api/v1/execution-spaces/part-1/activate')).toBe(
      '/api/v1/via/qnod-2/api/v1/execution-spaces/part-1/activate',
    );
    expect(onNode({ id: 'qnod-1', kind: 'local' }, '/api/v1/execution-spaces/part-1')).toBe('/api/v1/execution-spaces/part-1');
    expect(onNode(undefined, '/api/v1/execution-spaces/part-1')).toBe('/api/v1/execution-spaces/part-1');
  });
});
