import { useEffect, useState } from 'react';
import { api, ApiError, nodePath, onNode, describe } from './api';
import { useInfrastructure, type NodeRecord, type StateChange } from './data';
import { Dialog, ErrorBox, StateBadge } from './ui/common';

export interface Device {
  id: string;
  name?: string;
  kind: string;
  pool?: string;
  volume?: string;
  format?: string;
  devno?: string;
  read_only?: boolean;
  [key: string]: unknown;
}

export interface Definition {
  id: string;
  node_id: string;
  name: string;
  description?: string;
  execution_space_id: number;
  architecture?: string;
  vcpus?: number;
  memory_initial_bytes?: number;
  memory_maximum_bytes?: number;
  devices?: Device[];
  networks?: Record<string, unknown>[];
  consoles?: Record<string, unknown>[];
  desired_state?: string;
  lock?: { reason: string; holder: string; since?: string; detail?: string };
  [key: string]: unknown;
}

export interface RuntimeRecord {
  execution_space_id?: string;
  observed_state?: string;
  last_error?: string;
  pid?: number;
  state_changed_at?: string;
  [key: string]: unknown;
}

export interface Status {
  execution_space: Definition;
  runtime?: RuntimeRecord | null;
  reachable?: boolean;
  error?: string;
  pending_changes?: unknown;
  [key: string]: unknown;
}

export interface Listed {
  definition: Definition;
  observed?: string;
  desired?: string;
  lastError?: string;
}

// The state to show: what the event stream said last, when it is newer than the status read.
export function currentState(listed: Listed, change?: StateChange, readAt?: number): { observed: string; desired?: string } {
  if (change && (!readAt || !change.at || Date.parse(change.at) >= readAt)) {
    return { observed: change.observed_state, desired: change.desired_state ?? listed.desired };
  }
  return { observed: listed.observed ?? 'unknown', desired: listed.desired };
}

// The Execution Spaces of a Node with their observed states, read every 10 s and again whenever
// the event stream (re)connects.
export function useNodeExecutionSpaces(node: NodeRecord | undefined) {
  const { streamEpoch } = useInfrastructure();
  const [items, setItems] = useState<Listed[] | undefined>();
  const [error, setError] = useState<unknown>();
  const [readAt, setReadAt] = useState<number>(0);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!node) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const load = async () => {
      if (document.hidden) {
        timer = setTimeout(load, 10000);
        return;
      }
      const started = Date.now();
      try {
        const list = await api.get<{ execution_spaces: Definition[] }>(nodePath(node, '/execution-spaces'));
        let states: Record<string, RuntimeRecord | null | undefined> = {};
        if (node.kind !== 'remote') {
          try {
            const status = await api.get<{ execution_spaces: Status[] }>(nodePath(node, '/status'));
            states = Object.fromEntries((status.execution_spaces ?? []).map((item) => [item.execution_space.id, item.runtime]));
          } catch (caught) {
            if (!(caught instanceof ApiError) || caught.status === 0) throw caught;
          }
        }
        if (stopped) return;
        setItems(
          (list.execution_spaces ?? []).map((definition) => ({
            definition,
            observed: states[definition.id]?.observed_state ?? (definition.id in states ? 'inactive' : undefined),
            desired: definition.desired_state,
            lastError: states[definition.id]?.last_error,
          })),
        );
        setReadAt(started);
        setError(undefined);
      } catch (caught) {
        if (!stopped) setError(caught);
      }
      if (!stopped) timer = setTimeout(load, 10000);
    };
    void load();
    const changed = () => {
      if (timer) clearTimeout(timer);
      void load();
    };
    window.addEventListener(kChangedEvent, changed);
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      window.removeEventListener(kChangedEvent, changed);
    };
  }, [node?.id, node?.kind, streamEpoch, tick]);
  return { items, error, readAt, reload: () => setTick((value) => value + 1) };
}

// The Execution Spaces of a Node as links with their states. The side tree leaves a failed read to
// the pages; the map shows it in place of the list.
export function ExecutionSpaceLinks({ node, showError = false }: { node: NodeRecord; showError?: boolean }) {
  const { states } = useInfrastructure();
  const { items, error, readAt } = useNodeExecutionSpaces(node);
  if (showError && error) return <ErrorBox error={error} />;
  return (
    <ul>
      {(items ?? []).map((item) => (
        <li key={item.definition.id}>
          <a href={`#/execution-spaces/${encodeURIComponent(item.definition.id)}`}>{item.definition.name}</a>{' '}
          <StateBadge state={currentState(item, states[item.definition.id], readAt).observed} />
        </li>
      ))}
    </ul>
  );
}

// Raised after this page changed an Execution Space, so that every list showing it reads again.
export const kChangedEvent = 'tormel:execution-space-changed';

export type Action = 'activate' | 'system-load' | 'reset' | 'shutdown' | 'force-stop' | 'deactivate';

const kActionLabels: Record<Action, string> = {
  activate: 'Activate',
  'system-load': 'System Load',
  reset: 'Reset',
  shutdown: 'Shut down',
  'force-stop': 'Force stop',
  deactivate: 'Deactivate',
};

// Which actions make sense in a state; the daemon decides in the end.
export function actionsFor(observed: string): Action[] {
  switch (observed) {
    case 'running':
    case 'paused':
      return ['system-load', 'reset', 'shutdown', 'force-stop', 'deactivate'];
    case 'starting':
    case 'stopping':
      return ['force-stop', 'deactivate'];
    case 'inactive':
    case 'failed':
      return ['activate', 'deactivate'];
    default:
      return ['activate', 'system-load', 'shutdown', 'force-stop', 'deactivate'];
  }
}

export function LifecycleActions({
  node,
  id,
  name,
  observed,
  onChanged,
  compact,
}: {
  node?: NodeRecord;
  id: string;
  name: string;
  observed: string;
  onChanged: () => void;
  compact?: boolean;
}) {
  const [busy, setBusy] = useState<Action | undefined>();
  const [error, setError] = useState<unknown>();
  const [confirmForce, setConfirmForce] = useState(false);
  const run = async (action: Action, body?: unknown) => {
    setBusy(action);
    setError(undefined);
    try {
      await api.post(onNode(node, `/api/v1/execution-spaces/${encodeURIComponent(id)}/${action}`), body);
      onChanged();
      window.dispatchEvent(new Event(kChangedEvent));
    } catch (caught) {
      setError(caught);
    } finally {
      setBusy(undefined);
    }
  };
  return (
    <div className={compact ? 'lifecycle compact' : 'lifecycle'}>
      <div className="actions">
        {actionsFor(observed).map((action) => (
          <button
            key={action}
            type="button"
            disabled={busy !== undefined}
            className={action === 'force-stop' ? 'danger' : undefined}
            onClick={() => (action === 'force-stop' ? setConfirmForce(true) : void run(action))}
            aria-label={compact ? `${kActionLabels[action]} ${name}` : undefined}
          >
            {busy === action ? `${kActionLabels[action]}…` : kActionLabels[action]}
          </button>
        ))}
      </div>
      <ErrorBox error={error} />
      {confirmForce ? (
        <Dialog title={`Force stop ${name}?`} onClose={() => setConfirmForce(false)}>
          <p>A forced stop ends the engine at once. The guest does not shut down, and data it has not written yet is lost.</p>
          <div className="actions">
            <button
              type="button"
              className="danger"
              onClick={() => {
                setConfirmForce(false);
                void run('force-stop', { force: true });
              }}
            >
              Force stop
            </button>
            <button type="button" onClick={() => setConfirmForce(false)}>
              Cancel
            </button>
          </div>
        </Dialog>
      ) : null}
    </div>
  );
}

// Devices whose volume may go with the definition.
export function volumeDevices(definition: Definition): Device[] {
  return (definition.devices ?? []).filter((device) => device.pool && device.volume);
}

export function DeleteDialog({
  node,
  definition,
  onClose,
  onDeleted,
}: {
  node?: NodeRecord;
  definition: Definition;
  onClose: () => void;
  onDeleted: (kept?: string) => void;
}) {
  const devices = volumeDevices(definition);
  const [chosen, setChosen] = useState<string[]>([]);
  const [error, setError] = useState<unknown>();
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    setBusy(true);
    setError(undefined);
    try {
      const reply = await api.del<{ code?: string; message?: string } | undefined>(
        onNode(node, `/api/v1/execution-spaces/${encodeURIComponent(definition.id)}`),
        { query: { volumes: chosen.length ? chosen.join(',') : undefined } },
      );
      onDeleted(reply && reply.code === 'volumes_kept' ? reply.message : undefined);
    } catch (caught) {
      setError(caught);
    } finally {
      setBusy(false);
    }
  };
  const stillActive = error instanceof ApiError && error.code === 'still_active';
  return (
    <Dialog title={`Delete ${definition.name}?`} onClose={onClose}>
      <p>The definition is removed. Volumes stay unless they are chosen here.</p>
      {devices.length ? (
        <fieldset>
          <legend>Delete these volumes too</legend>
          {devices.map((device) => (
            <label key={device.id} className="check">
              <input
                type="checkbox"
                checked={chosen.includes(device.id)}
                onChange={(event) =>
                  setChosen((old) => (event.target.checked ? [...old, device.id] : old.filter((item) => item !== device.id)))
                }
              />
              {device.id}: {device.pool}/{device.volume}
            </label>
          ))}
        </fieldset>
      ) : null}
      {stillActive ? <p className="error">It is still running: deactivate it first.</p> : <ErrorBox error={error} />}
      <div className="actions">
        <button type="button" className="danger" disabled={busy} onClick={() => void remove()}>
          Delete
        </button>
        <button type="button" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Dialog>
  );
}

export { describe };
