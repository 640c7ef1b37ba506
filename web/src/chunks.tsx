import { lazy, type ComponentType } from 'react';

// A chunk of an older console build is gone after the daemon was upgraded (its hashed name
// answers 404): say so instead of leaving the view blank.
export function Updated() {
  return (
    <div className="backdrop">
      <div className="dialog" role="alertdialog" aria-label="console updated">
        <p className="error">The console was updated; reload the page to go on.</p>
        <div className="actions">
          <button type="button" onClick={() => window.location.reload()}>
            Reload
          </button>
        </div>
      </div>
    </div>
  );
}

export function lazyChunk<P>(load: () => Promise<{ default: ComponentType<P> }>) {
  return lazy(() => load().catch(() => ({ default: Updated as unknown as ComponentType<P> })));
}
