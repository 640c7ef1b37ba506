import {
  Background,
  BaseEdge,
  Controls,
  Handle,
  Position,
  ReactFlow,
  type Edge,
  type EdgeProps,
  type EdgeTypes,
  type Node,
  type NodeProps,
  type NodeTypes,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import { useEffect, useMemo, useState } from 'react';
import { api, nodePath } from '../api';
import type { NodeRecord } from '../data';
import { layout, type Topology } from '../topology';
import { Dialog, ErrorBox, Loading } from '../ui/common';

// A vertex with a way in and out on either side; the layout picks the sides of each edge.
function SidedVertex({ data }: NodeProps<Node<{ label: React.ReactNode }>>) {
  return (
    <>
      <Handle type="target" position={Position.Left} id="left" isConnectable={false} />
      <Handle type="source" position={Position.Left} id="left" isConnectable={false} />
      {data.label}
      <Handle type="target" position={Position.Right} id="right" isConnectable={false} />
      <Handle type="source" position={Position.Right} id="right" isConnectable={false} />
    </>
  );
}

const kNodeTypes: NodeTypes = { sided: SidedVertex };

// How far into the gap beside its far end an edge from the Node rises.
const kBusInset = 20;

// From the Node, which stands below the other columns: along beneath them, up the gap beside the
// far end and in, so that it crosses no vertex on the way.
function BusEdge({ id, sourceX, sourceY, targetX, targetY, label, style }: EdgeProps) {
  const rise = targetX > sourceX ? targetX - kBusInset : targetX + kBusInset;
  return <BaseEdge id={id} path={`M ${sourceX},${sourceY} H ${rise} V ${targetY} H ${targetX}`} label={label} labelX={rise} labelY={targetY - 12} style={style} />;
}

const kEdgeTypes: EdgeTypes = { bus: BusEdge };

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
    type: 'sided',
    // The look of React Flow's own default vertex.
    className: 'react-flow__node-default',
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
  const edges: Edge[] = (drawing?.edges ?? []).map((line) => ({
    id: line.id,
    source: line.source,
    target: line.target,
    sourceHandle: line.sourceSide,
    targetHandle: line.targetSide,
    type: { curve: 'default', step: 'smoothstep', bus: 'bus' }[line.route],
    label: line.label,
  }));
  return (
    <Dialog title={`Network of ${node.name}`} onClose={onClose} wide>
      <ErrorBox error={error} />
      {!topology && !error ? <Loading /> : null}
      {drawing ? (
        <div className="topology" data-vertices={nodes.length} data-edges={edges.length}>
          <ReactFlow nodes={nodes} edges={edges} nodeTypes={kNodeTypes} edgeTypes={kEdgeTypes} fitView nodesDraggable={false} proOptions={{ hideAttribution: true }}>
            <Background />
            <Controls />
          </ReactFlow>
        </div>
      ) : null}
    </Dialog>
  );
}
