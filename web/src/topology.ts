// The topology answer as positioned drawing nodes and edges: columns by kind, rows by id, so the
// same answer always gives the same picture. Edges whose ends are missing are left out.
//
// An edge that ran through a vertex between its ends would read as a path through that vertex, so
// edges leave and enter on the sides that face each other, an edge within a column steps out to
// the left of it, and the Node, which has an edge to nearly every column, stands below all of
// them: the edges that pass its column do so above it.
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
  // Within one column: out to the side, along it and back, clear of the vertices between.
  stepped: boolean;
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
      const from = columnOf.get(edge.from)!;
      const to = columnOf.get(edge.to)!;
      const sourceSide: Side = from < to ? 'right' : 'left';
      const targetSide: Side = from > to ? 'right' : 'left';
      return {
        id: `${index}:${edge.from}->${edge.to}`,
        source: edge.from,
        target: edge.to,
        label: edge.vlan ? `${edge.kind} vlan ${edge.vlan}` : edge.kind,
        sourceSide,
        targetSide,
        stepped: from === to,
      };
    });
  return { nodes, edges };
}
