import { act, Suspense, type ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { lazyChunk } from '../src/chunks';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function show(component: ComponentType<{ name: string }>) {
  const host = document.createElement('div');
  const root = createRoot(host);
  const Component = component;
  await act(async () => {
    root.render(
      <Suspense fallback={<p>loading</p>}>
        <Component name="x" />
      </Suspense>,
    );
  });
  await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
  const text = host.textContent;
  root.unmount();
  return text;
}

describe('lazily loaded chunks', () => {
  it('show what they load', async () => {
    const Chunk = lazyChunk<{ name: string }>(async () => ({ default: ({ name }: { name: string }) => <p>drawing {name}</p> }));
    expect(await show(Chunk)).toBe('drawing x');
  });

  it('that are gone since an upgrade ask for a reload', async () => {
    const Chunk = lazyChunk<{ name: string }>(() => Promise.reject(new TypeError('Failed to fetch dynamically imported module: /assets/NetworkTopologyDialog-old.js')));
    expect(await show(Chunk)).toMatch(/^The console was updated; reload/);
  });
});
