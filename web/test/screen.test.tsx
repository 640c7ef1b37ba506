import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { readScreenProbe, screenUrl } from '../src/screen/screen';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const body = (code: string, message: string) => JSON.stringify({ code, message });

describe('the screen probe', () => {
  it.each([
    {
      what: 'an architecture without a screen',
      status: 409,
      body: body('not_active', 'the Execution Space has no screen: a s370 Execution Space has no screen; its console is the operator console'),
      kind: 'none',
    },
    { what: 'a daemon that serves no screens', status: 501, body: body('not_implemented', 'not implemented'), kind: 'none' },
    {
      what: 'a stopped Execution Space',
      status: 409,
      body: body('not_active', 'the Execution Space has no screen: the Execution Space is not running'),
      kind: 'unavailable',
      message: 'not running',
    },
    {
      what: 'an engine started without a screen',
      status: 409,
      body: body('not_active', 'the Execution Space has no screen: the Execution Space was started without a screen; restart it to have one'),
      kind: 'unavailable',
      message: 'the Execution Space has no screen: the Execution Space was started without a screen; restart it to have one',
    },
    {
      what: 'an unreachable screen socket',
      status: 409,
      body: body('not_active', 'the screen could not be reached: connection refused'),
      kind: 'unavailable',
      message: 'the screen could not be reached: connection refused',
    },
    { what: 'a missing right', status: 403, body: body('forbidden', 'forbidden'), kind: 'none' },
    { what: 'an ended session', status: 401, body: body('unauthorized', 'not signed in'), kind: 'unavailable', message: 'not signed in' },
    { what: 'a refused plain upgrade', status: 400, body: 'bad upgrade', kind: 'attach' },
    { what: 'an upgrade required', status: 426, body: '', kind: 'attach' },
  ])('$what', ({ status, body: text, kind, message }) => {
    const probe = readScreenProbe(status, text);
    expect(probe.kind).toBe(kind);
    if (message !== undefined) expect(probe).toEqual({ kind, message });
  });

  it.each([
    ['http:', 'h:8676', 'ws://h:8676/api/v1/execution-spaces/a%2Fb/screen/attach'],
    ['https:', '[::1]:8676', 'wss://[::1]:8676/api/v1/execution-spaces/a%2Fb/screen/attach'],
  ])('a page on %s %s attaches at %s', (protocol, host, url) => {
    expect(screenUrl({ protocol, host }, 'a/b')).toBe(url);
  });
});

describe('the screen panel', () => {
  let container: HTMLDivElement | undefined;
  afterEach(() => {
    container?.remove();
    container = undefined;
    vi.unstubAllGlobals();
    vi.doUnmock('../src/screen/ScreenView');
    vi.resetModules();
  });

  async function mount(answer: Response) {
    vi.stubGlobal('fetch', vi.fn(async () => answer));
    const { ScreenPanel } = await import('../src/screen/ScreenPanel');
    container = document.createElement('div');
    document.body.append(container);
    const root = createRoot(container);
    await act(async () => root.render(<ScreenPanel id="es1" />));
    // Lets the probe and a lazy import settle.
    for (let round = 0; round < 5; ++round) await act(async () => new Promise((done) => setTimeout(done, 10)));
    return container;
  }

  it('stays empty for an architecture without a screen', async () => {
    const view = await mount(
      new Response(body('not_active', 'the Execution Space has no screen: a s390x Execution Space has no screen; its console is the operator console'), { status: 409 }),
    );
    expect(view.innerHTML).toBe('');
  });

  it('asks for a reload when the chunk of an older build is gone', async () => {
    vi.doMock('../src/screen/ScreenView', () => {
      throw new TypeError('Failed to fetch dynamically imported module: /assets/ScreenView-old.js');
    });
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const view = await mount(new Response('', { status: 426 }));
      // The lazy import fails only once the module runner has got to it, however long that takes.
      await vi.waitFor(
        async () => {
          await act(async () => new Promise((done) => setTimeout(done, 10)));
          expect(view.querySelector('[role=alertdialog]')?.textContent).toMatch(/the console was updated; reload/i);
        },
        { timeout: 30000, interval: 10 },
      );
    } finally {
      quiet.mockRestore();
    }
  });
});
