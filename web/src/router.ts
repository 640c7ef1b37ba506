// The application's places live in the URL fragment. parseRoute turns a fragment into a Route,
// following the older fragments to their successors; routeHref is its inverse.
import { useEffect, useState } from 'react';

export const kInfrastructureTabs = ['overview', 'map', 'connections'] as const;
export const kExecutionSpaceTabs = [
  'overview',
  'devices',
  'network',
  'storage',
  'console',
  'metrics',
  'jobs',
  'log',
  'events',
] as const;
export const kNodeTabs = ['overview', 'network', 'storage', 'hardware', 'console', 'settings'] as const;
export const kSettingsTabs = ['general', 'users', 'mail'] as const;

export type InfrastructureTab = (typeof kInfrastructureTabs)[number];
export type ExecutionSpaceTab = (typeof kExecutionSpaceTabs)[number];
export type NodeTab = (typeof kNodeTabs)[number];
export type SettingsTab = (typeof kSettingsTabs)[number];

// The Node id that stands for the local Node in a fragment.
export const kLocalNode = '@local';

export type Route =
  | { page: 'infrastructure'; tab: InfrastructureTab }
  | { page: 'execution-space'; id: string; tab: ExecutionSpaceTab }
  | { page: 'edit'; id: string }
  | { page: 'create'; nodeId?: string }
  | { page: 'node'; id: string; tab: NodeTab; item?: string }
  | { page: 'add-node' }
  | { page: 'define-node' }
  | { page: 'new-network'; nodeId?: string }
  | { page: 'edit-network'; uuid: string }
  | { page: 'settings'; tab: SettingsTab }
  | { page: 'audit' }
  | { page: 'site'; id: string }
  | { page: 'reset-password'; token: string }
  | { page: 'not-found'; fragment: string };

export interface Parsed {
  route: Route;
  // The fragment to show instead, when the one given was an older form or incomplete.
  redirect?: string;
}

function oneOf<T extends string>(list: readonly T[], value: string | undefined): T | undefined {
  return list.find((item) => item === value);
}

// Ids keep @ readable, as in @local.
const e = (part: string) => encodeURIComponent(part).replace(/%40/g, '@');

function decode(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

export function parseRoute(fragment: string): Parsed {
  let text = fragment.startsWith('#') ? fragment.slice(1) : fragment;
  let query = '';
  const mark = text.indexOf('?');
  if (mark >= 0) {
    query = text.slice(mark + 1);
    text = text.slice(0, mark);
  }
  const parts = text.split('/').filter((part) => part !== '').map(decode);
  const [head, second, third, fourth] = parts;
  const to = (route: Route): Parsed => {
    const canonical = routeHref(route);
    return canonical === `#/${parts.map(e).join('/')}` ? { route } : { route, redirect: canonical };
  };
  switch (head) {
    case undefined:
      return { route: { page: 'infrastructure', tab: 'overview' } };
    case 'infrastructure': {
      const tab = oneOf(kInfrastructureTabs, second);
      if (second === undefined) return { route: { page: 'infrastructure', tab: 'overview' } };
      return to({ page: 'infrastructure', tab: tab ?? 'overview' });
    }
    case 'dashboard':
    case 'execution-spaces':
      if (head === 'execution-spaces' && second !== undefined) {
        if (third === 'edit') return to({ page: 'edit', id: second });
        return to({ page: 'execution-space', id: second, tab: oneOf(kExecutionSpaceTabs, third) ?? 'overview' });
      }
      return { route: { page: 'infrastructure', tab: 'overview' }, redirect: '#/infrastructure' };
    case 'profiles':
      return { route: { page: 'create' }, redirect: '#/create' };
    case 'create':
      return to(second ? { page: 'create', nodeId: second } : { page: 'create' });
    case 'nodes':
      if (second === undefined) return to({ page: 'infrastructure', tab: 'connections' });
      if (second === 'add' && third === undefined) return { route: { page: 'add-node' } };
      if (second === 'define' && third === undefined) return { route: { page: 'define-node' } };
      return to({
        page: 'node',
        id: second,
        tab: oneOf(kNodeTabs, third) ?? 'overview',
        ...(third === 'network' && fourth !== undefined ? { item: fourth } : {}),
      });
    case 'networks':
      if (second === undefined) return to({ page: 'node', id: kLocalNode, tab: 'network' });
      if (second === 'new') return to(third ? { page: 'new-network', nodeId: third } : { page: 'new-network' });
      return to({ page: 'edit-network', uuid: second });
    case 'storage':
    case 'images':
      return to({ page: 'node', id: kLocalNode, tab: 'storage' });
    case 'settings':
      return to({ page: 'settings', tab: oneOf(kSettingsTabs, second) ?? 'general' });
    case 'audit':
      return to({ page: 'audit' });
    case 'sites':
      if (second !== undefined) return to({ page: 'site', id: second });
      break;
    case 'reset-password':
      return { route: { page: 'reset-password', token: new URLSearchParams(query).get('token') ?? '' } };
  }
  return { route: { page: 'not-found', fragment: `#${text}` } };
}


export function routeHref(route: Route): string {
  switch (route.page) {
    case 'infrastructure':
      return route.tab === 'overview' ? '#/infrastructure' : `#/infrastructure/${route.tab}`;
    case 'execution-space':
      return route.tab === 'overview' ? `#/execution-spaces/${e(route.id)}` : `#/execution-spaces/${e(route.id)}/${route.tab}`;
    case 'edit':
      return `#/execution-spaces/${e(route.id)}/edit`;
    case 'create':
      return route.nodeId ? `#/create/${e(route.nodeId)}` : '#/create';
    case 'node':
      return `#/nodes/${e(route.id)}/${route.tab}${route.item ? `/${e(route.item)}` : ''}`;
    case 'add-node':
      return '#/nodes/add';
    case 'define-node':
      return '#/nodes/define';
    case 'new-network':
      return route.nodeId ? `#/networks/new/${e(route.nodeId)}` : '#/networks/new';
    case 'edit-network':
      return `#/networks/${e(route.uuid)}/edit`;
    case 'settings':
      return route.tab === 'general' ? '#/settings' : `#/settings/${route.tab}`;
    case 'audit':
      return '#/audit';
    case 'site':
      return `#/sites/${e(route.id)}`;
    case 'reset-password':
      return `#/reset-password?token=${e(route.token)}`;
    case 'not-found':
      return route.fragment;
  }
}

// The current route; older fragments are replaced in the address without a new history entry.
export function useRoute(): Route {
  const read = () => {
    const parsed = parseRoute(window.location.hash);
    if (parsed.redirect && parsed.redirect !== window.location.hash) {
      window.history.replaceState(null, '', parsed.redirect);
    }
    return parsed.route;
  };
  const [route, setRoute] = useState<Route>(read);
  useEffect(() => {
    const changed = () => setRoute(read());
    window.addEventListener('hashchange', changed);
    return () => window.removeEventListener('hashchange', changed);
  }, []);
  return route;
}

export function go(href: string) {
  window.location.hash = href.startsWith('#') ? href.slice(1) : href;
}
