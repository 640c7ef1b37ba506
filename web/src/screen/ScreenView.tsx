// The VNC view of an Execution Space's screen, scaled to fit its box. Loaded as a chunk of its own
// so that the main bundle carries no VNC client.
import RFB from '@novnc/novnc/lib/rfb';
import { useEffect, useRef, useState } from 'react';
import { describeScreenEnd, kScreenProtocol } from './screen';

export default function ScreenView({ url, label }: { url: string; label: string }) {
  const box = useRef<HTMLDivElement>(null);
  const client = useRef<RFB | undefined>(undefined);
  const release = useRef<HTMLButtonElement>(null);
  const [state, setState] = useState<'connecting' | 'connected' | 'ended'>('connecting');
  const [ended, setEnded] = useState('');
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    if (!box.current) return;
    const rfb = new RFB(box.current, url, { shared: true, wsProtocols: [kScreenProtocol] });
    rfb.scaleViewport = true;
    rfb.focusOnClick = true;
    client.current = rfb;
    setState('connecting');
    let refusal = '';
    const connected = () => setState('connected');
    const disconnected = (event: Event) => {
      const detail = (event as CustomEvent<{ clean: boolean }>).detail;
      // A refused handshake also ends the session: its reason says more than the end.
      setEnded(refusal || describeScreenEnd(detail?.clean ?? false));
      setState('ended');
    };
    const refused = (event: Event) => {
      const detail = (event as CustomEvent<{ reason?: string }>).detail;
      refusal = `The screen refused the connection${detail?.reason ? `: ${detail.reason}` : ''}.`;
    };
    rfb.addEventListener('connect', connected);
    rfb.addEventListener('disconnect', disconnected);
    rfb.addEventListener('securityfailure', refused);
    return () => {
      rfb.removeEventListener('connect', connected);
      rfb.removeEventListener('disconnect', disconnected);
      rfb.removeEventListener('securityfailure', refused);
      if (client.current === rfb) client.current = undefined;
      try {
        rfb.disconnect();
      } catch {
        // Already disconnected.
      }
    };
  }, [url, attempt]);

  // The view keeps keys while it has focus; this gives them back to the page.
  const releaseKeyboard = () => {
    client.current?.blur();
    release.current?.focus();
  };

  return (
    <div className="screen-view">
      <div className="actions">
        <button type="button" ref={release} onClick={releaseKeyboard} disabled={state !== 'connected'}>
          Release keyboard
        </button>
        {state === 'ended' ? (
          <button type="button" onClick={() => setAttempt((count) => count + 1)}>
            Reconnect
          </button>
        ) : null}
        <span className="muted" role="status">
          {state === 'connecting' ? 'Connecting to the screen…' : state === 'ended' ? ended : 'Click the screen to type on it.'}
        </span>
      </div>
      <div ref={box} className="screen-canvas" aria-label={label} data-state={state} />
    </div>
  );
}
