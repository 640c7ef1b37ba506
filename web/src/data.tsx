import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { api, type NodeRef } from './api';
import { kLocalNode } from './router';
import { usePoll } from './ui/common';

export interface NodeRecord extends NodeRef {
  id: string;
  uuid?: string;
  name: string;
  description?: string;
  kind: string;
  hostname?: string;
  management_address?: string;
  management_port?: number;
  allocatable_vcpus?: number;
  allocatable_memory_bytes?: number;
  state?: string;
  connection_status?: string;
  health?: string;
  last_error?: string;
  detected_cpus?: number;
  detected_memory_bytes?: number;
  capabilities?: string[];
  has_management_token?: boolean;
  [key: string]: unknown;
}

export interface StateChange {
  at?: string;
  node_id?: string;
  execution_space_id: string;
  observed_state: string;
  desired_state?: string;
  reason?: string;
}

interface Infrastructure {
  nodes: NodeRecord[];
  nodesError: unknown;
  reloadNodes: () => void;
  resolveNode: (id: string) => NodeRecord | undefined;
  // The latest state of each Execution Space that the event stream reported.
  states: Record<string, StateChange>;
  // Raised at every (re)connect of the event stream: lists read again then.
  streamEpoch: number;
  streamUp: boolean;
}

const InfrastructureContext = createContext<Infrastructure | null>(null);

export function useInfrastructure(): Infrastructure {
  const value = useContext(InfrastructureContext);
  if (!value) throw new Error('outside the infrastructure provider');
  return value;
}

export function localNodeOf(nodes: NodeRecord[]): NodeRecord | undefined {
  return nodes.find((node) => node.kind === 'local' || node.kind === '');
}

export function InfrastructureProvider({ children }: { children: ReactNode }) {
  const { data, error, reload } = usePoll((signal) => api.get<{ nodes: NodeRecord[] }>('/api/v1/nodes', { signal }), 20000, []);
  const nodes = data?.nodes ?? [];
  const { states, epoch, up } = useEventStream();
  const resolveNode = (id: string) => (id === kLocalNode ? localNodeOf(nodes) : nodes.find((node) => node.id === id));
  return (
    <InfrastructureContext.Provider
      value={{ nodes, nodesError: error, reloadNodes: reload, resolveNode, states, streamEpoch: epoch, streamUp: up }}
    >
      {children}
    </InfrastructureContext.Provider>
  );
}

// One event stream for the whole page. A stream that fails is opened again after a pause; each
// opening raises the epoch so that views re-read what they show.
function useEventStream() {
  const [states, setStates] = useState<Record<string, StateChange>>({});
  const [epoch, setEpoch] = useState(0);
  const [up, setUp] = useState(false);
  const retry = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => {
    if (typeof EventSource === 'undefined') return;
    let source: EventSource | undefined;
    let stopped = false;
    const open = () => {
      if (stopped) return;
      source = new EventSource('/api/v1/events');
      source.onopen = () => {
        setUp(true);
        setEpoch((value) => value + 1);
      };
      source.addEventListener('execution-space-state', (event) => {
        try {
          const change = JSON.parse((event as MessageEvent<string>).data) as StateChange;
          if (change && change.execution_space_id) {
            setStates((old) => ({ ...old, [change.execution_space_id]: change }));
          }
        } catch {
          // A block that is not a change is not ours to show.
        }
      });
      source.onerror = () => {
        setUp(false);
        if (source && source.readyState === EventSource.CLOSED) {
          source.close();
          retry.current = setTimeout(open, 10000);
        }
      };
    };
    open();
    return () => {
      stopped = true;
      source?.close();
      if (retry.current) clearTimeout(retry.current);
    };
  }, []);
  return { states, epoch, up };
}
