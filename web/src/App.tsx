import { useCallback, useEffect, useRef, useState } from 'react';
import { api, ApiError } from './api';
import { InfrastructureProvider, useInfrastructure } from './data';
import { ExecutionSpaceLinks } from './executionSpaces';
import { EditorPage } from './pages/Editor';
import { ExecutionSpacePage } from './pages/ExecutionSpace';
import { InfrastructurePage } from './pages/Infrastructure';
import { AddNodePage, NodePage } from './pages/Node';
import { NetworkEditor } from './pages/Networks';
import { AuditPage, NotFoundPage } from './pages/Other';
import { currentTheme, foldedEntries, setFolded, setTheme } from './prefs';
import { routeHref, useRoute, type Route } from './router';
import { SettingsPage } from './pages/Settings';
import { ResetPassword, SignIn, type SessionInfo } from './session';
import { ErrorBox, kSignInEvent, Loading } from './ui/common';


export function App() {
  const route = useRoute();
  const [session, setSession] = useState<SessionInfo>();
  const [failure, setFailure] = useState<unknown>();
  // Why the sign-in page shows: asked for, or a call answered 401 (after a session: expired).
  const [signIn, setSignIn] = useState<{ expired: boolean } | undefined>();
  // From Sign out until the session is read again: calls refused meanwhile meet the session this
  // page ended itself, not an expired one.
  const signingOut = useRef(false);

  const load = useCallback(async () => {
    try {
      const info = await api.get<SessionInfo>('/api/v1/session', { noUnauthorizedHook: true });
      setSession(info);
      setFailure(undefined);
      return info;
    } catch (error) {
      setFailure(error);
      return undefined;
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => {
    const asked = () => setSignIn({ expired: false });
    window.addEventListener(kSignInEvent, asked);
    return () => window.removeEventListener(kSignInEvent, asked);
  }, []);

  useEffect(
    () =>
      api.onUnauthorized(() => {
        // Read now: the update below may run after the sign-out has finished.
        const endedHere = signingOut.current;
        setSession((current) => {
          // Without required sign-in, a 401 only tells this page to offer signing in.
          if (current && !current.auth_required && current.method !== 'session') return current;
          setSignIn({ expired: current?.method === 'session' && !endedHere });
          return current ? { ...current, authenticated: false, method: 'none', user: undefined } : current;
        });
      }),
    [],
  );

  if (route.page === 'reset-password') return <ResetPassword token={route.token} />;
  if (!session) {
    return (
      <main className="signin">
        <h1>TORMEL</h1>
        {failure ? <ErrorBox error={failure} onRetry={() => void load()} /> : <Loading />}
      </main>
    );
  }
  const mustSignIn = session.auth_required && !session.authenticated;
  if (mustSignIn || signIn) {
    return (
      <SignIn
        expired={signIn?.expired ?? false}
        optional={!session.auth_required}
        onDone={() => {
          setSignIn(undefined);
          void load();
        }}
        onCancel={mustSignIn ? undefined : () => setSignIn(undefined)}
      />
    );
  }
  return (
    <InfrastructureProvider>
      <Shell
        route={route}
        session={session}
        onSignOut={async () => {
          signingOut.current = true;
          try {
            try {
              await api.post('/api/v1/logout');
            } catch (error) {
              if (!(error instanceof ApiError) || error.status !== 401) throw error;
            }
            setSignIn(undefined);
            await load();
          } finally {
            signingOut.current = false;
          }
        }}
      />
    </InfrastructureProvider>
  );
}

function Shell({ route, session, onSignOut }: { route: Route; session: SessionInfo; onSignOut: () => Promise<void> }) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [theme, chooseTheme] = useState(currentTheme());
  const [signOutError, setSignOutError] = useState<unknown>();
  const { streamUp } = useInfrastructure();
  useEffect(() => setMenuOpen(false), [route]);
  return (
    <div className="shell">
      <header className="topbar">
        <button type="button" className="menu-button" aria-expanded={menuOpen} aria-controls="navigation" onClick={() => setMenuOpen((open) => !open)}>
          Menu
        </button>
        <a className="brand" href="#/infrastructure">
          <img src="/pelk-96.png" alt="" width={28} height={28} />
          TORMEL
        </a>
        <span className={streamUp ? 'live up' : 'live'} title={streamUp ? 'live updates on' : 'live updates off'} aria-label={streamUp ? 'live updates on' : 'live updates off'} />
        <div className="spacer" />
        <label className="theme">
          <span className="sr-only">Theme</span>
          <select
            value={theme}
            onChange={(event) => {
              chooseTheme(event.target.value);
              setTheme(event.target.value);
            }}
          >
            <option value="">default theme</option>
            <option value="light">light</option>
            <option value="dark">dark</option>
          </select>
        </label>
        {session.method === 'session' ? (
          <>
            <span className="user">{session.user}</span>
            <button type="button" onClick={() => onSignOut().catch(setSignOutError)}>
              Sign out
            </button>
          </>
        ) : session.method === 'token' ? (
          <span className="user">API token</span>
        ) : (
          <button type="button" onClick={() => window.dispatchEvent(new Event(kSignInEvent))}>
            Sign in
          </button>
        )}
      </header>
      <ErrorBox error={signOutError} />
      <div className="body">
        <nav id="navigation" className={menuOpen ? 'sidebar open' : 'sidebar'} aria-label="main">
          <ul className="sections">
            <li>
              <a href="#/infrastructure" aria-current={route.page === 'infrastructure' ? 'page' : undefined}>
                Infrastructure
              </a>
            </li>
            <li>
              <a href="#/create" aria-current={route.page === 'create' ? 'page' : undefined}>
                New Execution Space
              </a>
            </li>
            <li>
              <a href="#/audit" aria-current={route.page === 'audit' ? 'page' : undefined}>
                Audit log
              </a>
            </li>
            <li>
              <a href="#/settings" aria-current={route.page === 'settings' ? 'page' : undefined}>
                Settings
              </a>
            </li>
          </ul>
          <Tree />
        </nav>
        <main className="content" id="content">
          <Page route={route} />
        </main>
      </div>
    </div>
  );
}

function Tree() {
  const { nodes } = useInfrastructure();
  const [folded, setFoldedState] = useState<string[]>(foldedEntries);
  const toggle = (id: string) => {
    const next = folded.includes(id) ? folded.filter((item) => item !== id) : [...folded, id];
    setFoldedState(next);
    setFolded(next);
  };
  return (
    <ul className="tree" aria-label="Nodes and Execution Spaces">
      {nodes.map((node) => (
        <li key={node.id}>
          <button type="button" className="fold" aria-expanded={!folded.includes(node.id)} aria-label={`${folded.includes(node.id) ? 'unfold' : 'fold'} ${node.name}`} onClick={() => toggle(node.id)}>
            {folded.includes(node.id) ? '▸' : '▾'}
          </button>
          <a href={`#/nodes/${encodeURIComponent(node.id)}/overview`}>{node.name}</a>
          {folded.includes(node.id) ? null : <ExecutionSpaceLinks node={node} />}
        </li>
      ))}
    </ul>
  );
}


function Page({ route }: { route: Route }) {
  switch (route.page) {
    case 'infrastructure':
      return <InfrastructurePage tab={route.tab} />;
    case 'execution-space':
      return <ExecutionSpacePage key={route.id} id={route.id} tab={route.tab} />;
    case 'node':
      return <NodePage key={route.id} id={route.id} tab={route.tab} item={route.item} />;
    case 'add-node':
      return <AddNodePage local={false} />;
    case 'define-node':
      return <AddNodePage local />;
    case 'audit':
      return <AuditPage />;
    case 'create':
      return <EditorPage key={`new-${route.nodeId ?? ''}`} nodeId={route.nodeId} />;
    case 'edit':
      return <EditorPage key={`edit-${route.id}`} id={route.id} />;
    case 'new-network':
      return <NetworkEditor key={`new-${route.nodeId ?? ''}`} nodeId={route.nodeId} />;
    case 'edit-network':
      return <NetworkEditor key={route.uuid} uuid={route.uuid} />;
    case 'settings':
      return <SettingsPage tab={route.tab} />;
    case 'site':
      return <NotFoundPage fragment={routeHref(route)} />;
    case 'reset-password':
      return null;
    case 'not-found':
      return <NotFoundPage fragment={route.fragment} />;
  }
}
