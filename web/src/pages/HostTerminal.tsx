import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { useEffect, useRef, useState } from 'react';
import { api, ApiError, describe, nodePath } from '../api';
import type { NodeRecord } from '../data';
import { closeNote, consoleSocketURL, leavesTerminal, StreamDecoder } from '../terminal';

// The terminal protocol takes messages of up to 1 MiB.
const kHostLimit = 1 << 20;

export function hostTerminalFailure(error: unknown): string {
  if (error instanceof ApiError) {
    switch (error.code) {
      case 'refused':
        return error.status === 403 && /token/.test(error.message)
          ? 'A host terminal opens only for a person signed in with a host account, not for an API token.'
          : `The host refused the terminal: ${error.message}`;
      case 'no_ticket':
        return 'That terminal is not waiting any more (each one is collected once); open another.';
      case 'forbidden':
        return 'That terminal was opened for somebody else.';
      case 'expired':
        return 'The terminal was not collected within 30 seconds; open another.';
    }
  }
  return describe(error);
}

// A login shell on the Node's host. The ticket for it is asked for with the size the view has, used
// at once and never put into the page's address.
export function HostTerminal({ node }: { node: NodeRecord }) {
  const box = useRef<HTMLDivElement>(null);
  const [opened, setOpened] = useState(0);
  const [state, setState] = useState<{ phase: 'idle' | 'opening' | 'open' | 'closed'; text?: string }>({ phase: 'idle' });

  useEffect(() => {
    if (opened === 0) return;
    const term = new Terminal({ cursorBlink: true, fontSize: 14, scrollback: 5000 });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(box.current!);
    fit.fit();
    term.attachCustomKeyEventHandler((event) => !leavesTerminal(event));
    const decoder = new StreamDecoder();
    let ws: WebSocket | undefined;
    let stopped = false;
    const encoder = new TextEncoder();
    const typed = term.onData((data) => {
      if (!ws || ws.readyState !== WebSocket.OPEN) return;
      const bytes = encoder.encode(data);
      for (let at = 0; at < bytes.length; at += kHostLimit) ws.send(bytes.subarray(at, at + kHostLimit));
    });
    const open = async () => {
      setState({ phase: 'opening' });
      let ticket: string;
      try {
        const reply = await api.post<{ ticket: string }>(nodePath(node, '/console'), { columns: term.cols, rows: term.rows });
        ticket = reply.ticket;
      } catch (error) {
        if (!stopped) setState({ phase: 'closed', text: hostTerminalFailure(error) });
        return;
      }
      if (stopped) return;
      const path = `${nodePath(node, '/console/attach')}?ticket=${encodeURIComponent(ticket)}`;
      ws = new WebSocket(consoleSocketURL(window.location, path));
      ws.binaryType = 'arraybuffer';
      let wasOpen = false;
      ws.onopen = () => {
        wasOpen = true;
        setState({ phase: 'open' });
        term.focus();
      };
      ws.onmessage = (event) => term.write(typeof event.data === 'string' ? event.data : decoder.write(event.data as ArrayBuffer));
      ws.onclose = async (event) => {
        if (stopped) return;
        if (!wasOpen) {
          // The refused upgrade says nothing to the page: the same request without the upgrade does.
          try {
            await api.get(path);
            setState({ phase: 'closed', text: 'The terminal could not be attached.' });
          } catch (error) {
            setState({ phase: 'closed', text: hostTerminalFailure(error) });
          }
          return;
        }
        const note = closeNote(event.code, event.reason);
        if (note) term.write(`\r\n${note}\r\n`);
        setState({ phase: 'closed', text: 'The shell has ended.' });
      };
    };
    void open();
    return () => {
      stopped = true;
      typed.dispose();
      ws?.close(1000);
      term.dispose();
    };
  }, [opened, node.id]);

  return (
    <div className="card console">
      <div className="actions">
        <button type="button" onClick={() => setOpened((value) => value + 1)}>
          {opened ? 'Open again' : 'Open a terminal on this host'}
        </button>
        <span className="muted" role="status">
          {state.phase === 'open' ? 'connected' : state.phase === 'opening' ? 'opening…' : ''}
        </span>
      </div>
      <p className="muted">The terminal takes the size of this view when it opens; after resizing the window, open it again. Shift+Tab leaves the terminal.</p>
      {state.text ? (
        <p className={state.phase === 'closed' && state.text !== 'The shell has ended.' ? 'error' : 'notice'} role="status">
          {state.text}
        </p>
      ) : null}
      {opened ? <div className="terminal" ref={box} aria-label="host terminal" /> : null}
    </div>
  );
}
