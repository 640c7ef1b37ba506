import { Background, Controls, ReactFlow, type Edge, type Node } from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import { useEffect, useMemo, useState } from 'react';
import { api, nodePath } from '../api';
import type { NodeRecord } from '../data';
import { layout, type Topology } from '../topology';
import { Dialog, ErrorBox, Loading } from '../ui/common';

// Loaded on demand: the drawing library stays out of the main bundle.
export default function NetworkTopologyDialog({ node, onClose }: { node: NodeRecord; onClose: () => void }) {
  const [topology, setTopology] = useState<Topology>();
  const [error, setError] = useState<unknown>();
  useEffect(() => {
    api.get<Topology>(nodePath(node, '/network-topology')).then(setTopology, setError);
  }, [node.id]);
  const drawing = useMemo(() => (topology ? layout(topology) : undefined), [topology]);
  const nodes: Node[] = (drawing?.nodes ?? []).map((placed) => ({
    id: placed.id,
    position: placed.position,
    data: {
      label: (
        <div className={`topology-vertex status-${placed.vertex.status}`} data-vertex={placed.id}>
          <strong>{placed.vertex.label}</strong>
          <span>
            {placed.vertex.kind}
            {placed.vertex.sub_kind ? ` ${placed.vertex.sub_kind}` : ''} · {placed.vertex.status}
          </span>
          {placed.vertex.address ? <span>{placed.vertex.address}</span> : null}
          {placed.vertex.note ? <span className="muted">{placed.vertex.note}</span> : null}
        </div>
      ),
    },
  }));
  const edges: Edge[] = (drawing?.edges ?? []).map((line) => ({ id: line.id, source: line.source, target: line.target, label: line.label }));
  return (
    <Dialog title={`Network of ${node.name}`} onClose={onClose} wide>
      <ErrorBox error={error} />
      {!topology && !error ? <Loading /> : null}
      {drawing ? (
        <div className="topology" data-vertices={nodes.length} data-edges={edges.length}>
          <ReactFlow nodes={nodes} edges={edges} fitView nodesDraggable={false} proOptions={{ hideAttribution: true }}>
            <Background />
            <Controls />
          </ReactFlow>
        </div>
      ) : null}
    </Dialog>
  );
}
