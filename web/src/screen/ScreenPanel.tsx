// The screen of an Execution Space, shown only where it has one: the probe's "has no screen"
// hides the panel without a word.
import { Suspense, useEffect, useState } from 'react';
import { describe } from '../api';
import { lazyChunk } from '../chunks';
import { Loading } from '../ui/common';
import { probeScreen, screenUrl, type ScreenProbe } from './screen';

// An older build's chunk gone after an upgrade shows the reload notice, not a blank panel.
const ScreenView = lazyChunk(() => import('./ScreenView'));

export function ScreenPanel({ id }: { id: string }) {
  const [probe, setProbe] = useState<ScreenProbe | { kind: 'failed'; message: string }>();
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    const abort = new AbortController();
    setProbe(undefined);
    probeScreen(id, abort.signal).then(
      (answer) => setProbe(answer),
      (error) => {
        if (!abort.signal.aborted) setProbe({ kind: 'failed', message: describe(error) });
      },
    );
    return () => abort.abort();
  }, [id, attempt]);
  if (!probe || probe.kind === 'none') return null;
  return (
    <div className="card">
      <h2>Screen</h2>
      {probe.kind === 'attach' ? (
        <Suspense fallback={<Loading />}>
          <ScreenView url={screenUrl(window.location, id)} label={`Screen of ${id}`} />
        </Suspense>
      ) : (
        <p className="notice">
          The screen is {probe.kind === 'unavailable' && probe.message === 'not running' ? 'not running' : `unavailable: ${probe.message}`}.{' '}
          <button type="button" onClick={() => setAttempt((count) => count + 1)}>
            Try again
          </button>
        </p>
      )}
    </div>
  );
}
