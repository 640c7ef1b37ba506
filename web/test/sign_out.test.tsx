import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../src/App';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// No terminal is shown here, and loading the real one asks jsdom for a canvas it lacks.
vi.mock('@xterm/xterm', () => ({ Terminal: class {} }));

let cleanup: (() => void) | undefined;
afterEach(() => {
  cleanup?.();
  vi.unstubAllGlobals();
});

const kSignedIn = { auth_required: true, authenticated: true, method: 'session', user: 'operator' };
const kSignedOut = { auth_required: true, authenticated: false, method: 'none' };

function reply(status: number, body: unknown) {
  return new Response(status === 204 ? null : JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

// A promise the test settles when it chooses.
function deferred<T>() {
  let settle!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (settle = resolve));
  return { promise, settle };
}

// The console signed in, with the first read of the nodes and every read of the session after the
// first held until the test answers them. Every other request stays unanswered.
async function mount() {
  const nodes = deferred<Response>();
  const session = deferred<Response>();
  let sessions = 0;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL) => {
      const path = String(input);
      if (path === '/api/v1/session') return sessions++ === 0 ? reply(200, kSignedIn) : session.promise;
      if (path === '/api/v1/logout') return reply(204, null);
      if (path === '/api/v1/nodes') return nodes.promise;
      return new Promise<Response>(() => {});
    }),
  );
  window.location.hash = '#/infrastructure';
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => root.render(<App />));
  cleanup = () => {
    act(() => root.unmount());
    host.remove();
  };
  const settle = async (pending: { settle: (value: Response) => void }, value: Response) => {
    await act(async () => pending.settle(value));
  };
  const expired = { code: 'unauthenticated', message: 'authentication required' };
  return { host, refuseNodes: () => settle(nodes, reply(401, expired)), answerSession: () => settle(session, reply(200, kSignedOut)) };
}

const signOutButton = (host: HTMLElement) => Array.from(host.querySelectorAll('button')).find((button) => button.textContent === 'Sign out');

describe('the end of a session', () => {
  it('reads as a plain sign-in after Sign out, even when calls in flight are refused meanwhile', async () => {
    const { host, refuseNodes, answerSession } = await mount();
    await act(async () => signOutButton(host)!.click());
    // The daemon has ended the session; a read sent before answers 401 before the page knows.
    await refuseNodes();
    await answerSession();
    expect(host.querySelector('input[name=username]')).not.toBeNull();
    expect(host.textContent).not.toMatch(/expired/);
  });

  it('reads as expired when the daemon refuses the session without a sign-out here', async () => {
    const { host, refuseNodes } = await mount();
    expect(signOutButton(host)).toBeDefined();
    await refuseNodes();
    expect(host.textContent).toMatch(/Your session has expired/);
  });
});
