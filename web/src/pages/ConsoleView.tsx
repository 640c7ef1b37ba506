import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { useEffect, useRef, useState } from 'react';
import { api, ApiError } from '../api';
import { closeNote, consoleSocketURL, leavesTerminal, splitPaste, StreamDecoder } from '../terminal';
import { ErrorBox } from '../ui/common';

type Phase = 'connecting' | 'open' | 'closed' | 'not-running';

// An Execution Space's console in a terminal: the first message is the backlog, everything after
// it new output; typed and pasted text goes back as UTF-8 in messages the server accepts.
export function ConsoleView({ id }: { id: string }) {
  const box = useRef<HTMLDivElement>(null);
  const [phase, setPhase] = useState<Phase>('connecting');
  const [error, setError] = useState<unknown>();
  const [attempt, setAttempt] = useState(0);
  const terminal = useRef<Terminal | undefined>(undefined);
  const socket = useRef<WebSocket | undefined>(undefined);
  const retried = useRef(false);

  useEffect(() => {
    const term = new Terminal({ cursorBlink: true, fontSize: 14, scrollback: 5000, convertEol: false });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(box.current!);
    fit.fit();
    terminal.current = term;
    // The terminal takes Tab for itself; Shift+Tab is left to the browser, so that a keyboard
    // alone can leave the console again.
    term.attachCustomKeyEventHandler((event) => !leavesTerminal(event));
    const typed = term.onData((data) => {
      const ws = socket.current;
      if (!ws || ws.readyState !== WebSocket.OPEN) return;
      for (const part of splitPaste(data)) ws.send(part);
    });
    const resized = () => fit.fit();
    window.addEventListener('resize', resized);
    return () => {
      typed.dispose();
      window.removeEventListener('resize', resized);
      socket.current?.close(1000);
      term.dispose();
    };
  }, []);

  useEffect(() => {
    let stopped = false;
    const decoder = new StreamDecoder();
    const connect = async () => {
      setPhase('connecting');
      setError(undefined);
      try {
        // The upgrade itself tells the page nothing; the console record says why it cannot open.
        // The record of an Execution Space that is not running is there, marked unavailable.
        const record = await api.get<{ available?: boolean }>(`/api/v1/execution-spaces/${encodeURIComponent(id)}/console`);
        if (record.available === false) {
          if (!stopped) setPhase('not-running');
          return;
        }
      } catch (caught) {
        if (stopped) return;
        if (caught instanceof ApiError && caught.code === 'not_active') setPhase('not-running');
        else {
          setError(caught);
          setPhase('closed');
        }
        return;
      }
      const ws = new WebSocket(consoleSocketURL(window.location, `/api/v1/execution-spaces/${encodeURIComponent(id)}/console/attach`));
      ws.binaryType = 'arraybuffer';
      socket.current = ws;
      let first = true;
      ws.onmessage = (event) => {
        const term = terminal.current;
        if (!term) return;
        if (first) {
          // The backlog repeats what an earlier connection showed: start from a clean screen.
          first = false;
          term.reset();
          decoder.reset();
        }
        term.write(typeof event.data === 'string' ? event.data : decoder.write(event.data as ArrayBuffer));
      };
      ws.onopen = () => {
        if (!stopped) setPhase('open');
        terminal.current?.focus();
      };
      ws.onclose = (event) => {
        if (stopped) return;
        const note = closeNote(event.code, event.reason);
        if (note) terminal.current?.write(`\r\n${note}\r\n`);
        setPhase('closed');
        // A dropped viewer comes back once on its own; after that the operator decides. The
        // server drops a silent or lagging viewer with a normal close too, so any close that the
        // page did not ask for counts; an engine that has stopped then reads "not running".
        if (!retried.current) {
          retried.current = true;
          setTimeout(() => !stopped && setAttempt((value) => value + 1), 1000);
        }
      };
    };
    void connect();
    return () => {
      stopped = true;
      socket.current?.close(1000);
    };
  }, [id, attempt]);

  return (
    <div className="card console">
      <div className="actions">
        <span className="muted" role="status">
          {phase === 'open' ? 'connected' : phase === 'connecting' ? 'connecting…' : phase === 'not-running' ? 'not running' : 'disconnected'}
        </span>
        {phase === 'closed' || phase === 'not-running' ? (
          <button
            type="button"
            onClick={() => {
              retried.current = false;
              setAttempt((value) => value + 1);
            }}
          >
            Reconnect
          </button>
        ) : null}
      </div>
      <ErrorBox error={error} />
      <p className="muted">Shift+Tab leaves the console.</p>
      <div className="terminal" ref={box} aria-label="console" />
    </div>
  );
}
