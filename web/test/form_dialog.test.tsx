import { act, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { ApiError } from '../src/api';
import { FormDialog, useFormAction } from '../src/ui/common';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let cleanup: (() => void) | undefined;
afterEach(() => cleanup?.());

// A dialog whose action throws what `outcomes` holds in turn (nothing: it succeeds).
function mount(outcomes: unknown[], typedName = 'bob') {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  const log: string[] = [];
  function Probe() {
    const [open, setOpen] = useState(true);
    const { error, submit } = useFormAction(async () => {
      const next = outcomes.shift();
      log.push('submitted');
      if (next) throw next;
      setOpen(false);
    });
    if (!open) return <p>closed</p>;
    return (
      <FormDialog title="Delete bob?" onClose={() => setOpen(false)} onSubmit={submit} error={error} submitLabel="Delete" danger disabled={typedName !== 'bob'}>
        <label>
          Name
          <input defaultValue={typedName} />
        </label>
      </FormDialog>
    );
  }
  act(() => root.render(<Probe />));
  cleanup = () => {
    act(() => root.unmount());
    host.remove();
  };
  const button = (label: string) => Array.from(host.querySelectorAll('button')).find((item) => item.textContent === label)!;
  const submit = async () => {
    await act(async () => {
      host.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    });
  };
  return { host, log, button, submit };
}

describe('a form dialog', () => {
  it('shows what the action threw until the next attempt, and closes once it succeeds', async () => {
    const { host, log, submit } = mount([new ApiError(409, 'in_use', 'the user is signed in'), new Error('the daemon is not reachable')]);
    await submit();
    expect(host.querySelector('[role=alert]')?.textContent).toBe('the user is signed in (in_use)');
    await submit();
    // The second failure replaces the first rather than standing beside it.
    expect(Array.from(host.querySelectorAll('[role=alert]'), (alert) => alert.textContent)).toEqual(['the daemon is not reachable']);
    await submit();
    expect(log).toEqual(['submitted', 'submitted', 'submitted']);
    expect(host.textContent).toBe('closed');
  });

  it('offers its submit button as asked, and Cancel closes without submitting', async () => {
    const refused = mount([], 'bo');
    const disabled = refused.button('Delete');
    expect(disabled.disabled).toBe(true);
    expect(disabled.className).toBe('danger');
    expect(disabled.type).toBe('submit');
    act(() => refused.button('Cancel').click());
    expect(refused.log).toEqual([]);
    expect(refused.host.textContent).toBe('closed');
  });
});
