import { useRef, useState, type FormEvent } from 'react';
import { api, ApiError, describe, nodePath } from '../api';
import type { NodeRecord } from '../data';
import { uploadFailure, uploadImage, type Upload } from '../upload';
import { Dialog, ErrorBox, FormDialog, formatBytes, ListTable, Loading, useFormAction, usePoll } from '../ui/common';

interface Pool {
  id?: string;
  name: string;
  kind: string;
  path?: string;
  portal?: string;
  target?: string;
  initiator?: string;
  user?: string;
  has_password?: boolean;
  location?: string;
}

interface Volume {
  pool: string;
  name: string;
  path?: string;
  bytes?: number;
  allocated_bytes?: number;
  cylinders?: number;
  device_type?: string;
  format?: string;
  aligned?: boolean;
  in_use_by?: string[] | null;
}

interface Geometry {
  name: string;
  cylinders: number;
  bytes: number;
}

// Why a volume operation was refused, in the operator's terms.
export function volumeFailure(error: unknown): string {
  if (error instanceof ApiError) {
    switch (error.code) {
      case 'in_use':
        return `An Execution Space uses this volume: ${error.message}`;
      case 'exists':
        return `That name is taken in the pool: ${error.message}`;
      case 'conflict':
        return `Not possible for this volume: ${error.message}`;
    }
  }
  return describe(error);
}

export function NodeStorage({ node }: { node: NodeRecord }) {
  const pools = usePoll((signal) => api.get<{ storage_pools: Pool[] }>(nodePath(node, '/storage-pools'), { signal }), 20000, [node.id]);
  const volumes = usePoll((signal) => api.get<{ volumes: Volume[]; geometries: Geometry[] }>(nodePath(node, '/volumes'), { signal }), 15000, [node.id]);
  const [dialog, setDialog] = useState<{ kind: 'pool'; pool?: Pool } | { kind: 'volume' } | { kind: 'upload' } | undefined>();
  const [action, setAction] = useState<{ what: 'rename' | 'grow' | 'convert' | 'delete'; volume: Volume } | undefined>();
  const [message, setMessage] = useState<{ error?: unknown; text?: string }>({});
  const poolList = pools.data?.storage_pools ?? [];
  const reload = () => {
    pools.reload();
    volumes.reload();
  };
  const align = async (volume: Volume) => {
    setMessage({});
    try {
      await api.post(nodePath(node, `/volumes/${encodeURIComponent(volume.name)}/align`), { pool: volume.pool });
      setMessage({ text: `${volume.name} is aligned` });
      volumes.reload();
    } catch (error) {
      setMessage({ error: new Error(volumeFailure(error)) });
    }
  };
  const deletePool = async (pool: Pool) => {
    setMessage({});
    try {
      await api.del(nodePath(node, `/storage-pools/${encodeURIComponent(pool.name)}`));
      reload();
    } catch (error) {
      setMessage({ error });
    }
  };
  return (
    <>
      <section className="card" aria-label="storage pools">
        <header className="card-head">
          <h2>Storage pools</h2>
          <button type="button" onClick={() => setDialog({ kind: 'pool' })}>
            New pool
          </button>
        </header>
        <ErrorBox error={pools.error} onRetry={pools.reload} />
        {pools.data && poolList.length === 0 ? <p className="muted">No pools.</p> : null}
        {poolList.length ? (
          <ListTable headings={['Name', 'Kind', 'Where', 'CHAP', '']}>
            {poolList.map((pool) => (
              <tr key={pool.name}>
                <td>{pool.name}</td>
                <td>{pool.kind}</td>
                <td>{pool.kind === 'iscsi' ? `${pool.portal ?? ''} ${pool.target ?? ''}` : pool.path ?? pool.location ?? ''}</td>
                <td>{pool.kind === 'iscsi' ? (pool.user ? `${pool.user}${pool.has_password ? ', password set' : ''}` : 'none') : '–'}</td>
                <td>
                  <div className="actions">
                    <button type="button" onClick={() => setDialog({ kind: 'pool', pool })}>
                      Change
                    </button>
                    <button type="button" className="danger" onClick={() => void deletePool(pool)}>
                      Remove {pool.name}
                    </button>
                  </div>
                </td>
              </tr>
            ))}
          </ListTable>
        ) : null}
      </section>

      <section className="card" aria-label="volumes">
        <header className="card-head">
          <h2>Volumes</h2>
          <div className="actions">
            <button type="button" onClick={() => setDialog({ kind: 'volume' })} disabled={!poolList.length}>
              New volume
            </button>
            <button type="button" onClick={() => setDialog({ kind: 'upload' })} disabled={!poolList.length}>
              Upload an image
            </button>
          </div>
        </header>
        <ErrorBox error={message.error} />
        {message.text ? <p role="status">{message.text}</p> : null}
        <ErrorBox error={volumes.error} onRetry={volumes.reload} />
        {!volumes.data && !volumes.error ? <Loading /> : null}
        {volumes.data && volumes.data.volumes.length === 0 ? <p className="muted">No volumes.</p> : null}
        {volumes.data?.volumes.length ? (
          <ListTable headings={['Pool', 'Name', 'Format', 'Size', 'Used by', '']}>
            {volumes.data.volumes.map((volume) => (
              <tr key={`${volume.pool}/${volume.name}`} data-volume={volume.name}>
                <td>{volume.pool}</td>
                <td>{volume.name}</td>
                <td>
                  {volume.format}
                  {volume.device_type ? ` ${volume.device_type}` : ''}
                  {volume.aligned === false ? ' (not aligned)' : ''}
                </td>
                <td>
                  {formatBytes(volume.bytes)}
                  {volume.cylinders ? `, ${volume.cylinders} cyl.` : ''}
                </td>
                <td>{volume.in_use_by?.length ? volume.in_use_by.join(', ') : '–'}</td>
                <td>
                  <div className="actions">
                    <button type="button" onClick={() => setAction({ what: 'rename', volume })}>
                      Rename
                    </button>
                    {volume.format === 'fba' || volume.format === 'raw' ? (
                      <button type="button" onClick={() => setAction({ what: 'grow', volume })}>
                        Grow
                      </button>
                    ) : null}
                    {volume.aligned === false ? (
                      <button type="button" onClick={() => void align(volume)}>
                        Align
                      </button>
                    ) : null}
                    {volume.format === 'eckd' || volume.format === 'cckd' ? (
                      <button type="button" onClick={() => setAction({ what: 'convert', volume })}>
                        Convert
                      </button>
                    ) : null}
                    <button type="button" className="danger" onClick={() => setAction({ what: 'delete', volume })}>
                      Delete
                    </button>
                  </div>
                </td>
              </tr>
            ))}
          </ListTable>
        ) : null}
      </section>

      {dialog?.kind === 'pool' ? <PoolDialog node={node} pool={dialog.pool} onClose={() => setDialog(undefined)} onDone={reload} /> : null}
      {dialog?.kind === 'volume' ? (
        <VolumeDialog node={node} pools={poolList} geometries={volumes.data?.geometries ?? []} onClose={() => setDialog(undefined)} onDone={reload} />
      ) : null}
      {dialog?.kind === 'upload' ? <UploadDialog node={node} pools={poolList} onClose={() => setDialog(undefined)} onDone={reload} /> : null}
      {action ? <VolumeAction node={node} {...action} onClose={() => setAction(undefined)} onDone={reload} /> : null}
    </>
  );
}

function PoolDialog({ node, pool, onClose, onDone }: { node: NodeRecord; pool?: Pool; onClose: () => void; onDone: () => void }) {
  const [form, setForm] = useState({
    name: pool?.name ?? '',
    kind: pool?.kind ?? 'dir',
    path: pool?.path ?? '',
    create_directory: false,
    portal: pool?.portal ?? '',
    target: pool?.target ?? '',
    initiator: pool?.initiator ?? '',
    user: pool?.user ?? '',
    password: '',
    removePassword: false,
  });
  const set = (key: keyof typeof form, value: string | boolean) => setForm((old) => ({ ...old, [key]: value }));
  const { error, submit } = useFormAction(async () => {
    if (pool) {
      const patch: Record<string, unknown> = {};
      if (form.kind === 'dir') {
        patch.path = form.path;
        patch.create_directory = form.create_directory;
      } else {
        Object.assign(patch, { portal: form.portal, target: form.target, initiator: form.initiator, user: form.user });
        // The secret is write-only: empty keeps it, unless it is to go.
        if (form.password !== '') patch.password = form.password;
        else if (form.removePassword) patch.password = '';
      }
      await api.patch(nodePath(node, `/storage-pools/${encodeURIComponent(pool.name)}`), patch);
    } else {
      const body: Record<string, unknown> = { name: form.name, kind: form.kind };
      if (form.kind === 'dir') Object.assign(body, { path: form.path, create_directory: form.create_directory });
      else {
        Object.assign(body, { portal: form.portal, target: form.target, initiator: form.initiator, user: form.user });
        if (form.password !== '') body.password = form.password;
      }
      await api.post(nodePath(node, '/storage-pools'), body);
    }
    onDone();
    onClose();
  });
  return (
    <FormDialog title={pool ? `Change pool ${pool.name}` : 'New storage pool'} onClose={onClose} onSubmit={submit} error={error} submitLabel={pool ? 'Save' : 'Create'}>
      {!pool ? (
        <>
          <label>
            Name
            <input value={form.name} onChange={(event) => set('name', event.target.value)} />
          </label>
          <label>
            Kind
            <select value={form.kind} onChange={(event) => set('kind', event.target.value)}>
              <option value="dir">directory</option>
              <option value="iscsi">iSCSI target</option>
            </select>
          </label>
        </>
      ) : null}
      {form.kind === 'dir' ? (
        <>
          <label>
            Directory
            <input value={form.path} onChange={(event) => set('path', event.target.value)} />
          </label>
          <label className="check">
            <input type="checkbox" checked={form.create_directory} onChange={(event) => set('create_directory', event.target.checked)} />
            Create the directory when it does not exist
          </label>
        </>
      ) : (
        <>
          <label>
            Portal
            <input value={form.portal} onChange={(event) => set('portal', event.target.value)} />
          </label>
          <label>
            Target
            <input value={form.target} onChange={(event) => set('target', event.target.value)} />
          </label>
          <label>
            Initiator name (optional)
            <input value={form.initiator} onChange={(event) => set('initiator', event.target.value)} />
          </label>
          <label>
            CHAP user (optional)
            <input value={form.user} onChange={(event) => set('user', event.target.value)} />
          </label>
          <label>
            CHAP password {pool?.has_password ? '(one is stored; empty keeps it)' : ''}
            <input type="password" autoComplete="new-password" value={form.password} onChange={(event) => set('password', event.target.value)} />
          </label>
          {pool?.has_password ? (
            <label className="check">
              <input type="checkbox" checked={form.removePassword} onChange={(event) => set('removePassword', event.target.checked)} />
              Remove the stored password
            </label>
          ) : null}
        </>
      )}
    </FormDialog>
  );
}

// The pool a new volume or image goes to.
function PoolChoice({ pools, value, onChange }: { pools: Pool[]; value: string; onChange: (name: string) => void }) {
  return (
    <label>
      Pool
      <select value={value} onChange={(event) => onChange(event.target.value)}>
        {pools.map((item) => (
          <option key={item.name}>{item.name}</option>
        ))}
      </select>
    </label>
  );
}

function VolumeDialog({ node, pools, geometries, onClose, onDone }: { node: NodeRecord; pools: Pool[]; geometries: Geometry[]; onClose: () => void; onDone: () => void }) {
  const [pool, setPool] = useState(pools[0]?.name ?? '');
  const [kind, setKind] = useState('eckd');
  const [name, setName] = useState('');
  const [cylinders, setCylinders] = useState(String(geometries[0]?.cylinders ?? 1113));
  const [size, setSize] = useState('1024');
  const { error, submit } = useFormAction(async () => {
    const body: Record<string, unknown> = { pool, name, kind };
    if (kind === 'eckd') body.cylinders = Number(cylinders);
    else body.size_bytes = Number(size) * 1048576;
    try {
      await api.post(nodePath(node, '/volumes'), body);
    } catch (caught) {
      throw new Error(volumeFailure(caught));
    }
    onDone();
    onClose();
  });
  return (
    <FormDialog title="New volume" onClose={onClose} onSubmit={submit} error={error} submitLabel="Create">
      <PoolChoice pools={pools} value={pool} onChange={setPool} />
      <label>
        Kind
        <select value={kind} onChange={(event) => setKind(event.target.value)}>
          <option value="eckd">ECKD (CKD image)</option>
          <option value="fba">FBA (.fba)</option>
          <option value="virtio-blk">virtio block (.raw)</option>
          <option value="virtio-scsi">virtio SCSI (.raw)</option>
        </select>
      </label>
      <label>
        File name
        <input value={name} onChange={(event) => setName(event.target.value)} placeholder={kind === 'eckd' ? 'disk.ckd' : kind === 'fba' ? 'disk.fba' : 'disk.raw'} />
      </label>
      {kind === 'eckd' ? (
        <label>
          Size
          <select value={cylinders} onChange={(event) => setCylinders(event.target.value)}>
            {geometries.map((geometry) => (
              <option key={geometry.name} value={geometry.cylinders}>
                {geometry.name}: {geometry.cylinders} cylinders, {formatBytes(geometry.bytes)}
              </option>
            ))}
          </select>
        </label>
      ) : (
        <label>
          Size (MiB)
          <input inputMode="numeric" value={size} onChange={(event) => setSize(event.target.value)} />
        </label>
      )}
    </FormDialog>
  );
}

function UploadDialog({ node, pools, onClose, onDone }: { node: NodeRecord; pools: Pool[]; onClose: () => void; onDone: () => void }) {
  const dirPools = pools.filter((pool) => pool.kind === 'dir' || pool.kind === '');
  const [pool, setPool] = useState(dirPools[0]?.name ?? '');
  const [file, setFile] = useState<File>();
  const [name, setName] = useState('');
  const [progress, setProgress] = useState<{ sent: number; total: number }>();
  const [failure, setFailure] = useState<string>();
  const [done, setDone] = useState(false);
  const running = useRef<Upload<unknown> | undefined>(undefined);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!file) return;
    setFailure(undefined);
    setProgress({ sent: 0, total: file.size });
    const upload = uploadImage(nodePath(node, '/images'), pool, name || file.name, file, setProgress);
    running.current = upload;
    try {
      await upload.done;
      setDone(true);
      onDone();
    } catch (error) {
      setFailure(uploadFailure(error));
      setProgress(undefined);
    } finally {
      running.current = undefined;
    }
  };
  const close = () => {
    running.current?.cancel();
    onClose();
  };
  const percent = progress && progress.total ? Math.floor((100 * progress.sent) / progress.total) : 0;
  return (
    <Dialog title="Upload an image" onClose={close}>
      <form onSubmit={submit}>
        <PoolChoice pools={dirPools} value={pool} onChange={setPool} />
        <label>
          File (.iso, .aws, .het or a CKD volume)
          <input
            type="file"
            onChange={(event) => {
              const chosen = event.target.files?.[0];
              setFile(chosen);
              if (chosen && !name) setName(chosen.name);
            }}
          />
        </label>
        <label>
          Name in the pool
          <input value={name} onChange={(event) => setName(event.target.value)} />
        </label>
        {progress ? (
          <div className="upload-progress">
            <progress max={100} value={percent} aria-label="upload progress" />
            <span>
              {percent} % of {formatBytes(progress.total)}
            </span>
          </div>
        ) : null}
        {failure ? (
          <p className="error" role="alert">
            {failure}
          </p>
        ) : null}
        {done ? <p role="status">Stored.</p> : null}
        <div className="actions">
          {!done ? (
            <button type="submit" disabled={!file || progress !== undefined}>
              Upload
            </button>
          ) : null}
          {progress && !done ? (
            <button type="button" onClick={() => running.current?.cancel()}>
              Cancel the upload
            </button>
          ) : null}
          <button type="button" onClick={close}>
            Close
          </button>
        </div>
      </form>
    </Dialog>
  );
}

function VolumeAction({
  node,
  what,
  volume,
  onClose,
  onDone,
}: {
  node: NodeRecord;
  what: 'rename' | 'grow' | 'convert' | 'delete';
  volume: Volume;
  onClose: () => void;
  onDone: () => void;
}) {
  const converted = volume.format === 'cckd' ? volume.name.replace(/\.cckd$/, '') + '.ckd' : `${volume.name.replace(/\.ckd$/, '')}.cckd`;
  const [name, setName] = useState(what === 'convert' ? converted : volume.name);
  const [size, setSize] = useState(String(Math.ceil((volume.bytes ?? 0) / 1048576)));
  const [error, setError] = useState<string>();
  const [busy, setBusy] = useState(false);
  const path = nodePath(node, `/volumes/${encodeURIComponent(volume.name)}`);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    setError(undefined);
    try {
      if (what === 'rename') await api.patch(path, { name }, { query: { pool: volume.pool } });
      else if (what === 'grow') await api.patch(path, { size_bytes: Number(size) * 1048576 }, { query: { pool: volume.pool } });
      // The copy is written before the daemon answers; there is no progress to show.
      else if (what === 'convert') await api.post(`${path}/convert`, { pool: volume.pool, name });
      else await api.del(path, { query: { pool: volume.pool } });
      onDone();
      onClose();
    } catch (caught) {
      setError(volumeFailure(caught));
    } finally {
      setBusy(false);
    }
  };
  const titles = { rename: 'Rename', grow: 'Grow', convert: 'Convert', delete: 'Delete' };
  return (
    <Dialog title={`${titles[what]} ${volume.name}`} onClose={onClose}>
      <form onSubmit={submit}>
        {what === 'rename' || what === 'convert' ? (
          <label>
            {what === 'convert' ? (volume.format === 'cckd' ? 'Name of the plain copy' : 'Name of the compressed copy') : 'New name'}
            <input value={name} onChange={(event) => setName(event.target.value)} />
          </label>
        ) : null}
        {what === 'grow' ? (
          <label>
            New size (MiB)
            <input inputMode="numeric" value={size} onChange={(event) => setSize(event.target.value)} />
          </label>
        ) : null}
        {what === 'delete' ? <p>The file is removed from pool {volume.pool}.</p> : null}
        {busy && what === 'convert' ? (
          <p role="status" className="working">
            Writing the copy…
          </p>
        ) : null}
        {error ? (
          <p className="error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="actions">
          <button type="submit" className={what === 'delete' ? 'danger' : undefined} disabled={busy}>
            {titles[what]}
          </button>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
        </div>
      </form>
    </Dialog>
  );
}
