import { describe, expect, it } from 'vitest';
import { parseRoute, routeHref, type Route } from '../src/router';

describe('fragments to routes', () => {
  const cases: { fragment: string; route: Route; redirect?: string }[] = [
    { fragment: '', route: { page: 'infrastructure', tab: 'overview' } },
    { fragment: '#/', route: { page: 'infrastructure', tab: 'overview' } },
    { fragment: '#/infrastructure', route: { page: 'infrastructure', tab: 'overview' } },
    { fragment: '#/infrastructure/map', route: { page: 'infrastructure', tab: 'map' } },
    { fragment: '#/infrastructure/connections', route: { page: 'infrastructure', tab: 'connections' } },
    { fragment: '#/infrastructure/nonsense', route: { page: 'infrastructure', tab: 'overview' }, redirect: '#/infrastructure' },
    { fragment: '#/execution-spaces/part-1', route: { page: 'execution-space', id: 'part-1', tab: 'overview' } },
    { fragment: '#/execution-spaces/part-1/jobs', route: { page: 'execution-space', id: 'part-1', tab: 'jobs' } },
    { fragment: '#/execution-spaces/part-1/overview', route: { page: 'execution-space', id: 'part-1', tab: 'overview' }, redirect: '#/execution-spaces/part-1' },
    { fragment: '#/execution-spaces/part-1/edit', route: { page: 'edit', id: 'part-1' } },
    { fragment: '#/create', route: { page: 'create' } },
    { fragment: '#/create/qnod-1', route: { page: 'create', nodeId: 'qnod-1' } },
    { fragment: '#/nodes/qnod-1/storage', route: { page: 'node', id: 'qnod-1', tab: 'storage' } },
    { fragment: '#/nodes/qnod-1', route: { page: 'node', id: 'qnod-1', tab: 'overview' }, redirect: '#/nodes/qnod-1/overview' },
    { fragment: '#/nodes/qnod-1/network/lan0', route: { page: 'node', id: 'qnod-1', tab: 'network', item: 'lan0' } },
    { fragment: '#/nodes/qnod-1/storage/extra', route: { page: 'node', id: 'qnod-1', tab: 'storage' }, redirect: '#/nodes/qnod-1/storage' },
    { fragment: '#/nodes/add', route: { page: 'add-node' } },
    { fragment: '#/nodes/define', route: { page: 'define-node' } },
    { fragment: '#/networks/new', route: { page: 'new-network' } },
    { fragment: '#/networks/new/qnod-1', route: { page: 'new-network', nodeId: 'qnod-1' } },
    { fragment: '#/networks/0f6c2a9e-4b1d-4c3e-9a77-1c2d3e4f5a6b/edit', route: { page: 'edit-network', uuid: '0f6c2a9e-4b1d-4c3e-9a77-1c2d3e4f5a6b' } },
    { fragment: '#/settings', route: { page: 'settings', tab: 'general' } },
    { fragment: '#/settings/users', route: { page: 'settings', tab: 'users' } },
    { fragment: '#/settings/mail', route: { page: 'settings', tab: 'mail' } },
    { fragment: '#/audit', route: { page: 'audit' } },
    { fragment: '#/sites/extra', route: { page: 'site', id: 'extra' } },
    { fragment: '#/reset-password?token=abc-_123', route: { page: 'reset-password', token: 'abc-_123' } },
    // Older fragments lead to their successors.
    { fragment: '#/profiles', route: { page: 'create' }, redirect: '#/create' },
    { fragment: '#/networks', route: { page: 'node', id: '@local', tab: 'network' }, redirect: '#/nodes/@local/network' },
    { fragment: '#/storage', route: { page: 'node', id: '@local', tab: 'storage' }, redirect: '#/nodes/@local/storage' },
    { fragment: '#/images', route: { page: 'node', id: '@local', tab: 'storage' }, redirect: '#/nodes/@local/storage' },
    { fragment: '#/nodes', route: { page: 'infrastructure', tab: 'connections' }, redirect: '#/infrastructure/connections' },
    { fragment: '#/dashboard', route: { page: 'infrastructure', tab: 'overview' }, redirect: '#/infrastructure' },
    { fragment: '#/execution-spaces', route: { page: 'infrastructure', tab: 'overview' }, redirect: '#/infrastructure' },
    { fragment: '#/nowhere/at/all', route: { page: 'not-found', fragment: '#/nowhere/at/all' } },
  ];
  it.each(cases)('$fragment', ({ fragment, route, redirect }) => {
    const parsed = parseRoute(fragment);
    expect(parsed.route).toEqual(route);
    expect(parsed.redirect).toBe(redirect);
  });

  it('writes every route back as a fragment that parses to it without a redirect', () => {
    for (const { route } of cases) {
      if (route.page === 'not-found') continue;
      const again = parseRoute(routeHref(route));
      expect(again.route).toEqual(route);
      expect(again.redirect).toBeUndefined();
    }
  });

  it('keeps ids with reserved characters whole', () => {
    const route: Route = { page: 'node', id: 'a/b c', tab: 'settings' };
    expect(parseRoute(routeHref(route)).route).toEqual(route);
  });
});
