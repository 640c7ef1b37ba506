import { useEffect, useState } from 'react';
import { api, ApiError, describe } from '../api';
import { kSettingsTabs, routeHref, type SettingsTab } from '../router';
import { ErrorBox, Fields, FormDialog, ListTable, Loading, Tabs, useFormAction, usePoll } from '../ui/common';

export function SettingsPage({ tab }: { tab: SettingsTab }) {
  return (
    <section>
      <h1>Settings</h1>
      <Tabs tabs={kSettingsTabs} current={tab} label="settings" hrefOf={(item) => routeHref({ page: 'settings', tab: item })} />
      {tab === 'general' ? <General /> : null}
      {tab === 'mail' ? <Mail /> : null}
      {tab === 'users' ? <Users /> : null}
    </section>
  );
}

interface Security {
  session_idle_minutes: number;
  session_max_hours: number;
  session_max_cap_hours?: number;
  password_reset_enabled: boolean;
  console_url: string;
}

// The refusal of a recovery change by someone who may not manage users.
function settingsFailure(error: unknown): unknown {
  if (error instanceof ApiError && error.status === 403) {
    return new ApiError(403, error.code, `${error.message} (changing password recovery also needs users: write)`, error.problems);
  }
  return error;
}

function General() {
  const [form, setForm] = useState<Security>();
  const [saved, setSaved] = useState(false);
  const [reconcile, setReconcile] = useState<{ result?: unknown; error?: unknown }>();
  const { error, setError, submit: save } = useFormAction(async () => {
    if (!form) return;
    setSaved(false);
    const { session_max_cap_hours: _, ...body } = form;
    try {
      setForm(await api.put<Security>('/api/v1/settings/security', body));
    } catch (caught) {
      throw settingsFailure(caught);
    }
    setSaved(true);
  });
  useEffect(() => {
    api.get<Security>('/api/v1/settings/security').then(setForm, setError);
  }, []);
  const runReconcile = async () => {
    setReconcile({});
    try {
      setReconcile({ result: await api.post('/api/v1/reconcile', { act: false }) });
    } catch (caught) {
      setReconcile({ error: caught });
    }
  };
  return (
    <>
      {form ? (
        <form className="card" onSubmit={save} onKeyDown={(event) => event.key === 'Escape' && api.get<Security>('/api/v1/settings/security').then(setForm)} aria-label="general settings">
          <h2>Sessions and recovery</h2>
          <label>
            Idle minutes before a session ends (5 to 1440)
            <input id="session_idle_minutes" inputMode="numeric" value={form.session_idle_minutes} onChange={(event) => setForm({ ...form, session_idle_minutes: Number(event.target.value) || 0 })} />
          </label>
          <label>
            Longest session in hours (1 to {form.session_max_cap_hours && form.session_max_cap_hours > 0 ? Math.min(168, form.session_max_cap_hours) : 168})
            <input id="session_max_hours" inputMode="numeric" value={form.session_max_hours} onChange={(event) => setForm({ ...form, session_max_hours: Number(event.target.value) || 0 })} />
          </label>
          {form.session_max_cap_hours ? <p className="muted">The daemon caps sessions at {form.session_max_cap_hours} hours.</p> : null}
          <label className="check">
            <input type="checkbox" checked={form.password_reset_enabled} onChange={(event) => setForm({ ...form, password_reset_enabled: event.target.checked })} />
            Let users recover their password by e-mail
          </label>
          <label>
            Console URL (https, for the links in recovery mails)
            <input id="console_url" value={form.console_url} onChange={(event) => setForm({ ...form, console_url: event.target.value })} />
          </label>
          <ErrorBox error={error} />
          {saved ? <p role="status">Saved.</p> : null}
          <div className="actions">
            <button type="submit">Save</button>
          </div>
        </form>
      ) : error ? (
        <ErrorBox error={error} />
      ) : (
        <Loading />
      )}
      <div className="card">
        <h2>Reconcile</h2>
        <p>Compares what should run with what runs, and records what it finds.</p>
        <button type="button" onClick={() => void runReconcile()}>
          Reconcile now
        </button>
        {reconcile?.error ? <ErrorBox error={reconcile.error} /> : null}
        {reconcile?.result ? <Fields record={reconcile.result} /> : null}
      </div>
    </>
  );
}

interface MailSettings {
  host: string;
  port: number;
  security: string;
  username: string;
  password?: string;
  has_password?: boolean;
  from: string;
}

function Mail() {
  const [stored, setStored] = useState<MailSettings>();
  const [form, setForm] = useState<MailSettings>();
  const [saved, setSaved] = useState(false);
  const [to, setTo] = useState('');
  const [test, setTest] = useState<{ ok?: string; error?: unknown }>();
  const { error, setError, submit: save } = useFormAction(async () => {
    if (!form) return;
    setSaved(false);
    const { has_password: _, ...body } = form;
    // The password is write-only: left empty it stays as stored.
    if (!body.password) delete body.password;
    let next: MailSettings;
    try {
      next = await api.put<MailSettings>('/api/v1/settings/mail', body);
    } catch (caught) {
      throw settingsFailure(caught);
    }
    setStored(next);
    setForm({ ...next, password: '' });
    setSaved(true);
  });
  useEffect(() => {
    api.get<MailSettings>('/api/v1/settings/mail').then((mail) => {
      setStored(mail);
      setForm({ ...mail, password: '' });
    }, setError);
  }, []);
  const sendTest = async () => {
    setTest({});
    try {
      await api.post('/api/v1/settings/mail/test', { to });
      setTest({ ok: `A test mail went to ${to}.` });
    } catch (caught) {
      setTest({ error: caught });
    }
  };
  if (!form) return error ? <ErrorBox error={error} /> : <Loading />;
  const serverChanged = stored && (form.host !== stored.host || form.port !== stored.port || form.username !== stored.username);
  return (
    <>
      <form
        className="card"
        onSubmit={save}
        onKeyDown={(event) => {
          // Escape drops what was typed and shows the stored settings again.
          if (event.key === 'Escape' && stored) {
            setForm({ ...stored, password: '' });
            setError(undefined);
            setSaved(false);
          }
        }}
        aria-label="mail settings"
      >
        <h2>Mail server</h2>
        <label>
          Server
          <input value={form.host} onChange={(event) => setForm({ ...form, host: event.target.value })} />
        </label>
        <label>
          Port
          <input inputMode="numeric" value={form.port} onChange={(event) => setForm({ ...form, port: Number(event.target.value) || 0 })} />
        </label>
        <label>
          Security
          <select value={form.security} onChange={(event) => setForm({ ...form, security: event.target.value })}>
            <option value="starttls">STARTTLS</option>
            <option value="tls">TLS</option>
            <option value="none">none</option>
          </select>
        </label>
        <label>
          User name
          <input autoComplete="off" value={form.username} onChange={(event) => setForm({ ...form, username: event.target.value })} />
        </label>
        <label>
          Password {stored?.has_password && !serverChanged ? '(one is stored; empty keeps it)' : ''}
          <input type="password" autoComplete="new-password" value={form.password ?? ''} onChange={(event) => setForm({ ...form, password: event.target.value })} />
        </label>
        {serverChanged && stored?.has_password && form.username ? <p className="muted">A changed server needs its password again.</p> : null}
        <label>
          Sender
          <input value={form.from} onChange={(event) => setForm({ ...form, from: event.target.value })} />
        </label>
        <ErrorBox error={error} />
        {saved ? <p role="status">Saved.</p> : null}
        <div className="actions">
          <button type="submit">Save</button>
        </div>
      </form>
      <div className="card">
        <h2>Test mail</h2>
        <label>
          To
          <input type="email" value={to} onChange={(event) => setTo(event.target.value)} />
        </label>
        <button type="button" disabled={!to} onClick={() => void sendTest()}>
          Send a test mail
        </button>
        {test?.ok ? <p role="status">{test.ok}</p> : null}
        <ErrorBox error={test?.error} />
      </div>
    </>
  );
}

interface UserView {
  username: string;
  email: string;
  privileged: boolean;
  reset_eligible: boolean;
  reason?: string;
  assignments?: { user: string; role: string; scope: { everything?: boolean; execution_spaces?: string[] } }[];
  can_sign_in: boolean;
}

function Users() {
  const users = usePoll((signal) => api.get<{ users: UserView[]; policy?: Record<string, unknown> }>('/api/v1/users', { signal }), 20000, []);
  const [dialog, setDialog] = useState<{ kind: 'create' } | { kind: 'delete' | 'email' | 'roles'; user: UserView }>();
  const [message, setMessage] = useState<{ error?: unknown; text?: string }>({});
  // The list holds only accounts that may sign in or have roles, so a new account is not in it yet.
  const [created, setCreated] = useState<string>();
  const adminGroup = String(users.data?.policy?.admin_group || 'tormel-admins');
  const listed = (name: string) => users.data?.users.some((user) => user.username === name) ?? false;
  const act = async (user: UserView, what: 'lock' | 'unlock') => {
    setMessage({});
    try {
      await api.post(`/api/v1/users/${encodeURIComponent(user.username)}/${what}`);
      setMessage({ text: `${user.username} is ${what}ed` });
      users.reload();
    } catch (error) {
      setMessage({ error });
    }
  };
  return (
    <>
      <div className="card">
        <header className="card-head">
          <h2>Users</h2>
          <button type="button" onClick={() => setDialog({ kind: 'create' })}>
            New user
          </button>
        </header>
        <ErrorBox error={users.error} onRetry={users.reload} />
        <ErrorBox error={message.error} />
        {message.text ? <p role="status">{message.text}</p> : null}
        {created && !listed(created) ? (
          <p role="status" className="notice">
            The account {created} was made. It is listed here once it is in the group {adminGroup} or has a role.{' '}
            <button
              type="button"
              className="link"
              onClick={() => setDialog({ kind: 'roles', user: { username: created, email: '', privileged: false, reset_eligible: false, can_sign_in: false } })}
            >
              Give {created} a role
            </button>
          </p>
        ) : null}
        {users.data ? (
          <ListTable headings={['User', 'E-mail', 'Signs in', 'Recovery', 'Roles', '']}>
            {users.data.users.map((user) => (
              <tr key={user.username}>
                <td>
                  {user.username}
                  {user.privileged ? <span className="muted"> privileged</span> : null}
                </td>
                <td>{user.email || '–'}</td>
                <td>{user.can_sign_in ? 'yes' : 'no'}</td>
                <td>{user.reset_eligible ? 'by e-mail' : user.reason ?? 'no'}</td>
                <td>{user.assignments?.map((item) => `${item.role}${item.scope.everything ? '' : ` (${item.scope.execution_spaces?.length ?? 0})`}`).join(', ') || '–'}</td>
                <td>
                  <div className="actions">
                    <button type="button" onClick={() => setDialog({ kind: 'email', user })}>
                      E-mail
                    </button>
                    <button type="button" onClick={() => setDialog({ kind: 'roles', user })}>
                      Roles
                    </button>
                    <button type="button" onClick={() => void act(user, 'lock')}>
                      Lock
                    </button>
                    <button type="button" onClick={() => void act(user, 'unlock')}>
                      Unlock
                    </button>
                    <button type="button" className="danger" onClick={() => setDialog({ kind: 'delete', user })}>
                      Delete
                    </button>
                  </div>
                </td>
              </tr>
            ))}
          </ListTable>
        ) : users.error ? null : (
          <Loading />
        )}
        {users.data?.policy ? (
          <>
            <h3>What the host allows</h3>
            <Fields record={users.data.policy} />
          </>
        ) : null}
      </div>
      {dialog?.kind === 'create' ? (
        <CreateUser
          onClose={() => setDialog(undefined)}
          onDone={(name) => {
            setMessage({});
            setCreated(name);
            users.reload();
          }}
        />
      ) : null}
      {dialog?.kind === 'delete' ? <DeleteUser user={dialog.user} onClose={() => setDialog(undefined)} onDone={users.reload} /> : null}
      {dialog?.kind === 'email' ? <EmailDialog user={dialog.user} onClose={() => setDialog(undefined)} onDone={users.reload} /> : null}
      {dialog?.kind === 'roles' ? (
        <RolesDialog
          user={dialog.user}
          adminGroup={adminGroup}
          nobodyHasARole={users.data?.users.every((user) => !user.assignments?.length) ?? false}
          onClose={() => setDialog(undefined)}
          onDone={users.reload}
        />
      ) : null}
    </>
  );
}

function CreateUser({ onClose, onDone }: { onClose: () => void; onDone: (name: string) => void }) {
  const [name, setName] = useState('');
  const [shell, setShell] = useState(false);
  const { error, submit } = useFormAction(async () => {
    await api.post('/api/v1/users', { name, shell });
    onDone(name);
    onClose();
  });
  return (
    <FormDialog title="New user" onClose={onClose} onSubmit={submit} error={error} submitLabel="Create">
      <label>
        Name
        <input value={name} onChange={(event) => setName(event.target.value)} />
      </label>
      <label className="check">
        <input type="checkbox" checked={shell} onChange={(event) => setShell(event.target.checked)} />
        With a login shell
      </label>
    </FormDialog>
  );
}

function DeleteUser({ user, onClose, onDone }: { user: UserView; onClose: () => void; onDone: () => void }) {
  const [typed, setTyped] = useState('');
  const { error, submit } = useFormAction(async () => {
    await api.del(`/api/v1/users/${encodeURIComponent(user.username)}`);
    onDone();
    onClose();
  });
  return (
    <FormDialog
      title={`Delete ${user.username}?`}
      onClose={onClose}
      onSubmit={submit}
      error={error}
      submitLabel="Delete"
      danger
      disabled={typed !== user.username}
    >
      <p>The host account and its home directory go. Type the name to confirm.</p>
      <label>
        Name
        <input value={typed} onChange={(event) => setTyped(event.target.value)} />
      </label>
    </FormDialog>
  );
}

function EmailDialog({ user, onClose, onDone }: { user: UserView; onClose: () => void; onDone: () => void }) {
  const [email, setEmail] = useState(user.email);
  const { error, submit } = useFormAction(async () => {
    await api.put(`/api/v1/users/${encodeURIComponent(user.username)}`, { email });
    onDone();
    onClose();
  });
  return (
    <FormDialog title={`E-mail of ${user.username}`} onClose={onClose} onSubmit={submit} error={error} submitLabel="Save">
      <label>
        Address (empty removes it)
        <input type="email" value={email} onChange={(event) => setEmail(event.target.value)} />
      </label>
    </FormDialog>
  );
}

interface Role {
  name: string;
  what: string;
  builtin?: boolean;
}

interface Assignment {
  user: string;
  role: string;
  scope: { everything?: boolean; execution_spaces?: string[] };
}

function RolesDialog({
  user,
  adminGroup,
  nobodyHasARole,
  onClose,
  onDone,
}: {
  user: UserView;
  adminGroup: string;
  nobodyHasARole: boolean;
  onClose: () => void;
  onDone: () => void;
}) {
  const [roles, setRoles] = useState<Role[]>([]);
  const [assignments, setAssignments] = useState<Assignment[]>();
  const { error, setError, submit } = useFormAction(async () => {
    await api.put(`/api/v1/users/${encodeURIComponent(user.username)}/roles`, { assignments });
    onDone();
    onClose();
  });
  useEffect(() => {
    api.get<{ roles: Role[] }>('/api/v1/permissions').then((model) => setRoles(model.roles), setError);
    api.get<{ assignments: Assignment[] }>(`/api/v1/users/${encodeURIComponent(user.username)}/roles`).then((reply) => setAssignments(reply.assignments ?? []), setError);
  }, [user.username]);
  const update = (index: number, next: Assignment | undefined) =>
    setAssignments((old) => {
      const list = [...(old ?? [])];
      if (next) list[index] = next;
      else list.splice(index, 1);
      return list;
    });
  return (
    <FormDialog title={`Roles of ${user.username}`} onClose={onClose} onSubmit={submit} error={error} submitLabel="Save" wide>
      {nobodyHasARole ? (
        <p className="notice">
          Nobody has a role yet, so every member of {adminGroup} may do everything. The first role given ends that: give yourself the administrator role
          first.
        </p>
      ) : null}
      {!assignments ? <Loading /> : null}
      {(assignments ?? []).map((assignment, index) => (
        <div className="device-row" key={index}>
          <label>
            Role
            <select value={assignment.role} onChange={(event) => update(index, { ...assignment, role: event.target.value })}>
              {roles.map((role) => (
                <option key={role.name} value={role.name} title={role.what}>
                  {role.name}
                </option>
              ))}
            </select>
          </label>
          <label>
            Over (Execution Space ids, comma-separated; empty: all)
            <input
              value={assignment.scope.everything ? '' : (assignment.scope.execution_spaces ?? []).join(', ')}
              onChange={(event) => {
                const ids = event.target.value.split(',').map((item) => item.trim()).filter(Boolean);
                update(index, { ...assignment, scope: ids.length ? { execution_spaces: ids } : { everything: true } });
              }}
            />
          </label>
          <button type="button" className="danger" onClick={() => update(index, undefined)}>
            Remove
          </button>
        </div>
      ))}
      <button
        type="button"
        onClick={() => setAssignments((old) => [...(old ?? []), { user: user.username, role: roles[0]?.name ?? '', scope: { everything: true } }])}
      >
        Add a role
      </button>
    </FormDialog>
  );
}

export { describe };
