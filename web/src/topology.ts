// The topology answer as positioned drawing nodes and edges: columns by kind, rows by id, so the
// same answer always gives the same picture. Edges whose ends are missing are left out.
//
// An edge that ran through a vertex between its ends would read as a path through that vertex, so
// edges leave and enter on the sides that face each other and bend only in the gaps between
// columns: an edge within a column steps out to the left of it, and the Node, which has an edge to
// nearly every column, stands below all of them, so that the edges passing its column do so above
// it and its own run beneath the others to the gap beside their far end.
export interface Vertex {
  id: string;
  kind: string;
  label: string;
  status: string;
  sub_kind?: string;
  detail?: string;
  note?: string;
  address?: string;
  mac?: string;
}

export interface Edge {
  from: string;
  to: string;
  kind: string;
  vlan?: number;
}

export interface Topology {
  vertices: Vertex[];
  edges: Edge[] | null;
}

export interface Placed {
  id: string;
  position: { x: number; y: number };
  vertex: Vertex;
}

export type Side = 'left' | 'right';

export interface Line {
  id: string;
  source: string;
  target: string;
  label: string;
  sourceSide: Side;
  targetSide: Side;
  // A curve between neighbouring columns; a step out beside one column and back; from the Node,
  // along beneath the other columns, up the gap beside the far end and in.
  route: 'curve' | 'step' | 'bus';
}

// Adjacent columns for the kinds that meet most: a bridge's ports beside it, a network between its
// interfaces and the adapters attached to it, each adapter beside its Execution Space.
const kColumns = ['interface', 'node', 'network', 'adapter', 'execution-space'];
const kColumnWidth = 240;
const kRowHeight = 90;

export function layout(topology: Topology): { nodes: Placed[]; edges: Line[] } {
  const byColumn = new Map<number, Vertex[]>();
  for (const vertex of [...topology.vertices].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))) {
    const known = kColumns.indexOf(vertex.kind);
    const column = known >= 0 ? known : kColumns.length;
    byColumn.set(column, [...(byColumn.get(column) ?? []), vertex]);
  }
  const nodeColumn = kColumns.indexOf('node');
  const deepest = Math.max(0, ...[...byColumn.entries()].filter(([column]) => column !== nodeColumn).map(([, vertices]) => vertices.length));
  const nodes: Placed[] = [];
  const columnOf = new Map<string, number>();
  for (const [column, vertices] of [...byColumn.entries()].sort((a, b) => a[0] - b[0])) {
    const first = column === nodeColumn ? deepest : 0;
    vertices.forEach((vertex, row) => {
      columnOf.set(vertex.id, column);
      nodes.push({ id: vertex.id, position: { x: column * kColumnWidth, y: (first + row) * kRowHeight }, vertex });
    });
  }
  const edges = (topology.edges ?? [])
    .filter((edge) => columnOf.has(edge.from) && columnOf.has(edge.to))
    .map((edge, index) => {
      // Drawn from the Node whichever way the answer gives it: the route starts beneath the rest.
      const reversed = columnOf.get(edge.to) === nodeColumn && columnOf.get(edge.from) !== nodeColumn;
      const [source, target] = reversed ? [edge.to, edge.from] : [edge.from, edge.to];
      const from = columnOf.get(source)!;
      const to = columnOf.get(target)!;
      const sourceSide: Side = from < to ? 'right' : 'left';
      const targetSide: Side = from > to ? 'right' : 'left';
      return {
        id: `${index}:${edge.from}->${edge.to}`,
        source,
        target,
        label: edge.vlan ? `${edge.kind} vlan ${edge.vlan}` : edge.kind,
        sourceSide,
        targetSide,
        route: from === to ? ('step' as const) : from === nodeColumn ? ('bus' as const) : ('curve' as const),
      };
    });
  return { nodes, edges };
}
