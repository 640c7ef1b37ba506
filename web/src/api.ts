// The API client: same-origin fetch with the session cookie, JSON in and out, and one error shape
// for everything that can go wrong, so every page shows failures the same way.

export interface Problem {
  path?: string;
  field?: string;
  message: string;
}

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly problems: Problem[];
  readonly body: unknown;

  constructor(status: number, code: string, message: string, problems: Problem[] = [], body?: unknown) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.problems = problems;
    this.body = body;
  }

  // A route that this daemon does not answer yet, or a Node that cannot do it.
  get unavailable(): boolean {
    return this.status === 501;
  }
}

// Status 0 marks a request that never got an answer.
export const kUnreachable = 'unreachable';

export type UnauthorizedListener = (error: ApiError) => void;

export interface RequestOptions {
  body?: unknown;
  query?: Record<string, string | number | boolean | undefined>;
  signal?: AbortSignal;
  // The sign-in call answers 401 for a wrong password; that must not end the session view.
  noUnauthorizedHook?: boolean;
}

type Fetch = typeof fetch;

export function problemsOf(value: unknown): Problem[] {
  if (!Array.isArray(value)) return [];
  const problems: Problem[] = [];
  for (const item of value) {
    if (item && typeof item === 'object' && typeof (item as Problem).message === 'string') {
      const problem = item as Problem;
      problems.push({ path: problem.path ?? problem.field, message: problem.message });
    }
  }
  return problems;
}

// Turns an error answer into an ApiError. Most bodies are {code, message, problems}; the power
// routes answer 409 with {error, message, drain} instead.
export function errorFromBody(status: number, text: string, statusText = ''): ApiError {
  let parsed: unknown;
  try {
    parsed = text ? JSON.parse(text) : undefined;
  } catch {
    parsed = undefined;
  }
  if (parsed && typeof parsed === 'object') {
    const body = parsed as Record<string, unknown>;
    const code =
      typeof body.code === 'string' ? body.code : typeof body.error === 'string' ? body.error : `http_${status}`;
    const message =
      typeof body.message === 'string' && body.message !== ''
        ? body.message
        : `${status} ${statusText}`.trim();
    return new ApiError(status, code, message, problemsOf(body.problems), parsed);
  }
  const message = text.trim() !== '' ? text.trim() : `${status} ${statusText}`.trim();
  return new ApiError(status, `http_${status}`, message, [], text);
}

export class Client {
  private readonly fetcher: Fetch;
  private listeners: UnauthorizedListener[] = [];

  constructor(fetcher?: Fetch) {
    this.fetcher = fetcher ?? ((input, init) => fetch(input, init));
  }

  onUnauthorized(listener: UnauthorizedListener): () => void {
    this.listeners.push(listener);
    return () => {
      this.listeners = this.listeners.filter((other) => other !== listener);
    };
  }

  async request<T = unknown>(method: string, path: string, options: RequestOptions = {}): Promise<T> {
    const headers: Record<string, string> = { Accept: 'application/json' };
    let body: BodyInit | undefined;
    if (options.body !== undefined) {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(options.body);
    }
    let url = path;
    if (options.query) {
      const params = new URLSearchParams();
      for (const [key, value] of Object.entries(options.query)) {
        if (value !== undefined) params.set(key, String(value));
      }
      const text = params.toString();
      if (text) url += (url.includes('?') ? '&' : '?') + text;
    }
    let response: Response;
    try {
      response = await this.fetcher(url, {
        method,
        headers,
        body,
        credentials: 'same-origin',
        signal: options.signal,
      });
    } catch (error) {
      if (error instanceof DOMException && error.name === 'AbortError') throw error;
      const reason = error instanceof Error ? error.message : String(error);
      throw new ApiError(0, kUnreachable, `the daemon is not reachable: ${reason}`);
    }
    if (response.status === 204 || response.status === 205) return undefined as T;
    const text = await response.text();
    if (!response.ok) {
      const error = errorFromBody(response.status, text, response.statusText);
      if (response.status === 401 && !options.noUnauthorizedHook) {
        for (const listener of this.listeners) listener(error);
      }
      throw error;
    }
    if (text === '') return undefined as T;
    try {
      return JSON.parse(text) as T;
    } catch {
      return text as T;
    }
  }

  get<T = unknown>(path: string, options?: RequestOptions) {
    return this.request<T>('GET', path, options);
  }
  post<T = unknown>(path: string, body?: unknown, options?: RequestOptions) {
    return this.request<T>('POST', path, { ...options, body });
  }
  put<T = unknown>(path: string, body?: unknown, options?: RequestOptions) {
    return this.request<T>('PUT', path, { ...options, body });
  }
  patch<T = unknown>(path: string, body?: unknown, options?: RequestOptions) {
    return this.request<T>('PATCH', path, { ...options, body });
  }
  del<T = unknown>(path: string, options?: RequestOptions) {
    return this.request<T>('DELETE', path, options);
  }
}

export const api = new Client();

// Where a call about a Node goes. The local Node is asked directly; a remote Node through the
// local daemon's relay, with the Node's id in the path replaced by the id that the remote daemon
// knows its own Node by.
export interface NodeRef {
  id: string;
  kind?: string;
  remoteLocalId?: string;
}

export function nodePath(node: NodeRef, rest = ''): string {
  const tail = rest === '' || rest.startsWith('/') ? rest : `/${rest}`;
  const id = encodeURIComponent(node.id);
  if (node.kind === 'remote') {
    const theirs = encodeURIComponent(node.remoteLocalId ?? node.id);
    return `/api/v1/via/${id}/api/v1/nodes/${theirs}${tail}`;
  }
  return `/api/v1/nodes/${id}${tail}`;
}

// A path about an object (an Execution Space, a network) that lives on a Node: unchanged for the
// local Node, relayed as it is for a remote one.
export function onNode(node: NodeRef | undefined, path: string): string {
  if (node && node.kind === 'remote') return `/api/v1/via/${encodeURIComponent(node.id)}${path}`;
  return path;
}

// The text an operator reads for a failure.
export function describe(error: unknown): string {
  if (error instanceof ApiError) {
    if (error.status === 501) {
      return error.code === 'unsupported' ? `not available there: ${error.message}` : `not available yet: ${error.message}`;
    }
    return error.message;
  }
  if (error instanceof Error) return error.message;
  return String(error);
}
