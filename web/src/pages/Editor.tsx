import { useEffect, useMemo, useState, type FormEvent, type ReactNode } from 'react';
import { api, ApiError, nodePath, onNode, type Problem } from '../api';
import { useInfrastructure, type NodeRecord } from '../data';
import { createBody, fieldId, getAt, placeProblems, putBody, setAt, type Json, type Record_ } from '../definition';
import { kLocalNode, routeHref } from '../router';
import { ErrorBox, Loading } from '../ui/common';
import { canMakeVolume, hasOwnVolume, VolumeSizeChoice, type VolumeGeometry, type VolumeSize } from '../ui/volumeSize';

interface Defaults {
  devno?: Record<string, string>;
  device_id?: string;
  network_id?: string;
  volumes?: VolumeGeometry[];
  osa_channel_count?: number;
}

interface VolumeChoice extends VolumeSize {
  pool: string;
  volume: string;
  create?: boolean;
}

const kDeviceKinds: Record<string, string[]> = {
  s390x: ['eckd', 'fba', 'virtio-blk', 'virtio-scsi', 'virtio-cdrom'],
  s370: ['s370-dasd', 's370-tape', 's370-printer', 's370-reader', 's370-punch'],
};
// A tape has no volume of its own, but the one it mounts is chosen here like any other.
function showsVolume(kind: string): boolean {
  return hasOwnVolume(kind) || kind === 's370-tape';
}
const kMiB = 1048576;
// The members that follow the architecture: a switch to S/370 sets them all.
const kArchitectureMembers = ['machine_version', 'memory_initial_bytes', 'memory_maximum_bytes', 'vcpus', 'networks', 'consoles', 'guest_init', 'devices', 'system_load'];

// The form registers each field path it shows, so that problems find their fields.
class Fields {
  readonly shown = new Set<string>();
}

export function EditorPage({ nodeId, id }: { nodeId?: string; id?: string }) {
  const { resolveNode, nodes } = useInfrastructure();
  const [original, setOriginal] = useState<Record_>();
  const [defaults, setDefaults] = useState<Defaults>({});
  const [loadError, setLoadError] = useState<unknown>();
  const editing = id !== undefined;
  const [theNodeId, setTheNodeId] = useState<string | undefined>(nodeId);
  const node = resolveNode(theNodeId ?? kLocalNode);

  useEffect(() => {
    let stopped = false;
    const load = async () => {
      try {
        if (editing) {
          const status = await api.get<{ execution_space: Record_ }>(`/api/v1/execution-spaces/${encodeURIComponent(id!)}`);
          if (stopped) return;
          setOriginal(status.execution_space);
          setTheNodeId(String(status.execution_space.node_id));
          setDefaults(await api.get<Defaults>(`/api/v1/execution-spaces/${encodeURIComponent(id!)}/defaults`).catch(() => ({})));
        } else if (node) {
          const suggested = await api.get<Record_>(nodePath(node, '/execution-spaces/suggested'));
          if (stopped) return;
          setOriginal(suggested);
          setDefaults(await api.get<Defaults>(nodePath(node, '/execution-space-defaults')).catch(() => ({})));
        }
      } catch (error) {
        if (!stopped) setLoadError(error);
      }
    };
    void load();
    return () => {
      stopped = true;
    };
  }, [id, node?.id]);

  const title = editing ? 'Edit the Execution Space' : 'New Execution Space';
  if (loadError || !original || !node) {
    return (
      <section>
        <h1>{title}</h1>
        {!editing && nodes.length > 1 ? <NodeChoice nodes={nodes} value={node?.id} onChange={setTheNodeId} /> : null}
        {loadError ? <ErrorBox error={loadError} /> : <Loading />}
      </section>
    );
  }
  return (
    <section>
      <h1>{title}</h1>
      {!editing && nodes.length > 1 ? <NodeChoice nodes={nodes} value={node.id} onChange={setTheNodeId} /> : null}
      <Form key={`${node.id}-${id ?? 'new'}`} node={node} original={original} defaults={defaults} editing={editing} />
    </section>
  );
}

function NodeChoice({ nodes, value, onChange }: { nodes: NodeRecord[]; value?: string; onChange: (id: string) => void }) {
  return (
    <label className="inline">
      Node
      <select value={value} onChange={(event) => onChange(event.target.value)}>
        {nodes.map((node) => (
          <option key={node.id} value={node.id}>
            {node.name}
          </option>
        ))}
      </select>
    </label>
  );
}

function Form({ node, original, defaults, editing }: { node: NodeRecord; original: Record_; defaults: Defaults; editing: boolean }) {
  const [definition, setDefinition] = useState<Record_>(original);
  const [volumes, setVolumes] = useState<Record<string, VolumeChoice>>({});
  const [installImage, setInstallImage] = useState<{ pool: string; volume: string } | null>(null);
  const [problems, setProblems] = useState<Problem[]>([]);
  const [preview, setPreview] = useState<string[]>();
  const [saveError, setSaveError] = useState<unknown>();
  const [validateError, setValidateError] = useState<unknown>();
  const [saving, setSaving] = useState(false);
  const [pools, setPools] = useState<string[]>([]);
  const [existing, setExisting] = useState<{ pool: string; name: string }[]>([]);
  const fields = new Fields();
  const architecture = String(definition.architecture || 's390x');

  useEffect(() => {
    api
      .get<{ storage_pools?: { name: string }[] }>(nodePath(node, '/storage-pools'))
      .then((reply) => setPools((reply.storage_pools ?? []).map((pool) => pool.name)))
      .catch(() => setPools(((node.storage_pools as { name: string }[] | undefined) ?? []).map((pool) => pool.name)));
    api
      .get<{ volumes?: { pool: string; name: string }[] }>(nodePath(node, '/volumes'))
      .then((reply) => setExisting(reply.volumes ?? []))
      .catch(() => setExisting([]));
  }, [node.id]);

  const body = useMemo(
    () => (editing ? putBody(definition) : createBody(definition, volumes as unknown as Record_, installImage)),
    [definition, volumes, installImage, editing],
  );

  // Checked as one types, a moment after the last change.
  useEffect(() => {
    const controller = new AbortController();
    const timer = setTimeout(async () => {
      try {
        const reply = await api.post<{ command_line?: string[] }>(nodePath(node, '/execution-spaces/validate'), createBody(definition, volumes as unknown as Record_, installImage), {
          signal: controller.signal,
        });
        setProblems([]);
        setPreview(reply?.command_line);
        setValidateError(undefined);
      } catch (error) {
        if (error instanceof DOMException && error.name === 'AbortError') return;
        if (error instanceof ApiError && error.code === 'invalid') {
          setProblems(error.problems.length ? error.problems : [{ message: error.message }]);
          setValidateError(undefined);
        } else {
          setValidateError(error);
        }
        setPreview(undefined);
      }
    }, 600);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [body]);

  const change = (path: string, value: Json | undefined) => setDefinition((old) => setAt(old, path, value));

  const save = async (event: FormEvent) => {
    event.preventDefault();
    setSaving(true);
    setSaveError(undefined);
    try {
      const stored = editing
        ? await api.put<Record_>(onNode(node, `/api/v1/execution-spaces/${encodeURIComponent(String(original.id))}`), body)
        : await api.post<Record_>(nodePath(node, '/execution-spaces'), body);
      window.location.hash = routeHref({ page: 'execution-space', id: String(stored.id), tab: 'overview' });
    } catch (error) {
      setSaveError(error);
      if (error instanceof ApiError && error.problems.length) setProblems(error.problems);
    } finally {
      setSaving(false);
    }
  };

  const devices = (definition.devices as Record_[] | undefined) ?? [];
  const networks = (definition.networks as Record_[] | undefined) ?? [];

  const addDevice = () => {
    const kind = kDeviceKinds[architecture][0];
    const used = new Set([...devices, ...networks].map((item) => String(item.id)));
    let number = 0;
    while (used.has(`dasd${number}`)) number += 1;
    change(`devices[${devices.length}]`, {
      id: `dasd${number}`,
      name: '',
      kind,
      pool: '',
      volume: '',
      format: 'raw',
      devno: nextDevno(defaults.devno?.[kind], devices, architecture),
    });
  };
  const addNetwork = () => {
    const used = new Set([...devices, ...networks].map((item) => String(item.id)));
    let number = 0;
    while (used.has(`nic${number}`)) number += 1;
    change(`networks[${networks.length}]`, { id: `nic${number}`, name: '', scope: 'internal', network: '', devno: defaults.devno?.osa ?? '' });
  };

  const placed = placeProblems(problems, fieldsShown(definition, architecture, editing));
  const cancel = () => {
    window.location.hash = editing ? routeHref({ page: 'execution-space', id: String(original.id), tab: 'overview' }) : '#/infrastructure';
  };

  return (
    <form
      className="editor"
      onSubmit={save}
      onKeyDown={(event) => {
        if (event.key === 'Escape') cancel();
      }}
      aria-label="definition"
    >
      {placed.top.length || validateError ? (
        <div className="error" role="alert">
          <ErrorBox error={validateError} />
          <ul className="problems">
            {placed.top.map((problem, index) => (
              <li key={index}>
                {problem.path ? <code>{problem.path}</code> : null} {problem.message}
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      {Object.keys(placed.at).length ? (
        <nav className="notice" aria-label="problems">
          {Object.entries(placed.at).map(([path, messages]) => (
            <button key={path} type="button" className="link problem-link" onClick={() => document.getElementById(fieldId(path))?.focus()}>
              {path}: {messages.join('; ')}
            </button>
          ))}
        </nav>
      ) : null}

      <fieldset className="card">
        <legend>Identity and size</legend>
        <Text fields={fields} placed={placed.at} path="name" label="Name" definition={definition} change={change} />
        <Text fields={fields} placed={placed.at} path="description" label="Description" definition={definition} change={change} />
        <NumberField fields={fields} placed={placed.at} path="execution_space_id" label="Number (0: the lowest free one)" definition={definition} change={change} />
        {!editing ? (
          <Select
            fields={fields}
            placed={placed.at}
            path="architecture"
            label="Architecture"
            definition={definition}
            change={(path, value) => {
              change(path, value);
              // Back to the architecture the form began with: what the S/370 switch replaced comes
              // back as it was, so the machine version and devices fit the architecture again.
              if (value === original.architecture) {
                for (const key of kArchitectureMembers) change(key, original[key] as Json | undefined);
              } else if (value === 's370') {
                change('machine_version', 'tormel-s370x');
                change('memory_initial_bytes', 16 * kMiB);
                change('memory_maximum_bytes', 16 * kMiB);
                change('vcpus', 1);
                change('networks', []);
                change('consoles', []);
                change('guest_init', undefined);
                change('devices', []);
                change('system_load', {});
              }
            }}
            options={['s390x', 's370']}
          />
        ) : null}
        <NumberField fields={fields} placed={placed.at} path="vcpus" label="Processors" definition={definition} change={change} />
        <NumberField
          fields={fields}
          placed={placed.at}
          path="memory_initial_bytes"
          label="Memory (MiB)"
          definition={definition}
          scale={kMiB}
          change={(path, value) => {
            change(path, value);
            if (getAt(definition, 'memory_maximum_bytes') !== undefined && Number(getAt(definition, 'memory_maximum_bytes')) < Number(value)) {
              change('memory_maximum_bytes', value);
            }
          }}
        />
        <Check fields={fields} placed={placed.at} path="autostart" label="Activate when the daemon starts" definition={definition} change={change} />
      </fieldset>

      <fieldset className="card">
        <legend>Devices</legend>
        {devices.map((device, index) => (
          <div key={index} className={placed.at[`devices[${index}]`] ? 'device-row has-problem' : 'device-row'} id={fieldId(`devices[${index}]`)} tabIndex={-1}>
            {placed.at[`devices[${index}]`] ? <p className="field-problem">{placed.at[`devices[${index}]`].join('; ')}</p> : null}
            <Text fields={fields} placed={placed.at} path={`devices[${index}].id`} label="Id" definition={definition} change={change} />
            <Select fields={fields} placed={placed.at} path={`devices[${index}].kind`} label="Kind" definition={definition} change={change} options={[...kDeviceKinds[architecture], 'installation-unit']} />
            <Text fields={fields} placed={placed.at} path={`devices[${index}].devno`} label={architecture === 's370' ? 'Device address' : 'Device number'} definition={definition} change={change} />
            {showsVolume(String(device.kind)) ? (
              <>
                <Select fields={fields} placed={placed.at} path={`devices[${index}].pool`} label="Pool" definition={definition} change={change} options={['', ...pools]} />
                <VolumeField
                  id={fieldId(`devices[${index}].volume`)}
                  problems={placed.at[`devices[${index}].volume`]}
                  register={() => fields.shown.add(`devices[${index}].volume`)}
                  device={device}
                  existing={existing.filter((volume) => volume.pool === device.pool)}
                  sizes={defaults.volumes ?? []}
                  choice={volumes[String(device.id)]}
                  editing={editing}
                  onVolume={(name) => change(`devices[${index}].volume`, name)}
                  onChoice={(choice) =>
                    setVolumes((old) => {
                      const next = { ...old };
                      if (choice) next[String(device.id)] = choice;
                      else delete next[String(device.id)];
                      return next;
                    })
                  }
                />
                <Select fields={fields} placed={placed.at} path={`devices[${index}].format`} label="Format" definition={definition} change={change} options={['raw', 'qcow2', 'cckd']} />
              </>
            ) : null}
            <Check fields={fields} placed={placed.at} path={`devices[${index}].read_only`} label="Read-only" definition={definition} change={change} />
            <button type="button" className="danger" onClick={() => change(`devices[${index}]`, undefined)}>
              Remove {String(device.id)}
            </button>
          </div>
        ))}
        <button type="button" onClick={addDevice}>
          Add a device
        </button>
      </fieldset>

      {architecture !== 's370' ? (
        <fieldset className="card">
          <legend>Network adapters</legend>
          {networks.map((network, index) => (
            <div key={index} className="device-row">
              <Text fields={fields} placed={placed.at} path={`networks[${index}].id`} label="Id" definition={definition} change={change} />
              <Select fields={fields} placed={placed.at} path={`networks[${index}].scope`} label="Scope" definition={definition} change={change} options={['internal', 'external']} />
              <Text fields={fields} placed={placed.at} path={`networks[${index}].network`} label="Network" definition={definition} change={change} />
              <Text fields={fields} placed={placed.at} path={`networks[${index}].devno`} label="Device number" definition={definition} change={change} />
              <button type="button" className="danger" onClick={() => change(`networks[${index}]`, undefined)}>
                Remove {String(network.id)}
              </button>
            </div>
          ))}
          <button type="button" onClick={addNetwork}>
            Add a network adapter
          </button>
        </fieldset>
      ) : null}

      <fieldset className="card">
        <legend>System Load</legend>
        <Select
          fields={fields}
          placed={placed.at}
          path="system_load.boot_device"
          label="Load from"
          definition={definition}
          change={change}
          options={['', ...devices.map((device) => String(device.id))]}
        />
        <Text fields={fields} placed={placed.at} path="system_load.load_parameter" label="Load parameter" definition={definition} change={change} />
        {!editing ? (
          <InstallImage pools={pools} existing={existing} value={installImage} onChange={setInstallImage} />
        ) : null}
      </fieldset>

      {architecture !== 's370' ? <GuestInit fields={fields} placed={placed.at} definition={definition} change={change} /> : null}

      <div className="card">
        <h2>Command line</h2>
        {preview ? <pre className="output">{preview.join(' \\\n  ')}</pre> : <p className="muted">Shown once the definition is valid.</p>}
      </div>

      <ErrorBox error={saveError instanceof ApiError && saveError.code === 'invalid' ? undefined : saveError} />
      <div className="actions sticky">
        <button type="submit" disabled={saving}>
          {saving ? 'Saving…' : editing ? 'Save' : 'Create'}
        </button>
        <button type="button" onClick={cancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}

// The paths this form shows for a definition, for placing problems.
export function fieldsShown(definition: Record_, architecture: string, editing: boolean): string[] {
  const paths = ['name', 'description', 'execution_space_id', 'vcpus', 'memory_initial_bytes', 'autostart', 'system_load.boot_device', 'system_load.load_parameter'];
  if (!editing) paths.push('architecture');
  ((definition.devices as Record_[] | undefined) ?? []).forEach((device, index) => {
    paths.push(`devices[${index}]`, `devices[${index}].id`, `devices[${index}].kind`, `devices[${index}].devno`, `devices[${index}].read_only`);
    if (showsVolume(String(device.kind))) {
      paths.push(`devices[${index}].pool`, `devices[${index}].volume`, `devices[${index}].format`);
    }
  });
  if (architecture !== 's370') {
    ((definition.networks as Record_[] | undefined) ?? []).forEach((_, index) => {
      paths.push(`networks[${index}].id`, `networks[${index}].scope`, `networks[${index}].network`, `networks[${index}].devno`);
    });
    paths.push('guest_init.enabled', 'guest_init.hostname', 'guest_init.user', 'guest_init.password', 'guest_init.ssh_keys');
  }
  return paths;
}

// The next free device number of a kind after the defaults' first one.
export function nextDevno(first: string | undefined, devices: Record_[], architecture: string): string {
  const used = new Set(devices.map((device) => String(device.devno ?? '').toLowerCase()));
  if (architecture === 's370') {
    for (let number = 0x150; number < 0x1000; number++) {
      const text = number.toString(16).padStart(3, '0');
      if (!used.has(text)) return text;
    }
    return '';
  }
  const start = first && /^fe\.0\.[0-9a-f]{4}$/i.test(first) ? parseInt(first.slice(5), 16) : 0x100;
  for (let number = start; number <= 0xffff; number++) {
    const text = `fe.0.${number.toString(16).padStart(4, '0')}`;
    if (!used.has(text)) return text;
  }
  return '';
}

interface FieldProps {
  fields: Fields;
  placed: Record<string, string[]>;
  path: string;
  label: string;
  definition: Record_;
  change: (path: string, value: Json | undefined) => void;
}

function Problems({ messages, id }: { messages?: string[]; id: string }) {
  if (!messages?.length) return null;
  return (
    <span className="field-problem" id={id}>
      {messages.join('; ')}
    </span>
  );
}

function Labelled({ path, label, placed, children }: { path: string; label: string; placed: Record<string, string[]>; children: ReactNode }) {
  return (
    <label className={placed[path] ? 'has-problem' : undefined}>
      {label}
      {children}
      <Problems messages={placed[path]} id={`${fieldId(path)}-problem`} />
    </label>
  );
}

function Text({ fields, placed, path, label, definition, change }: FieldProps) {
  fields.shown.add(path);
  const value = getAt(definition, path);
  return (
    <Labelled path={path} label={label} placed={placed}>
      <input
        id={fieldId(path)}
        value={value === undefined || value === null ? '' : String(value)}
        aria-invalid={placed[path] ? true : undefined}
        aria-describedby={placed[path] ? `${fieldId(path)}-problem` : undefined}
        onChange={(event) => change(path, event.target.value)}
      />
    </Labelled>
  );
}

function NumberField({ fields, placed, path, label, definition, change, scale = 1 }: FieldProps & { scale?: number }) {
  fields.shown.add(path);
  const stored = getAt(definition, path);
  const [text, setText] = useState(stored === undefined || stored === null ? '' : String(Number(stored) / scale));
  return (
    <Labelled path={path} label={label} placed={placed}>
      <input
        id={fieldId(path)}
        inputMode="numeric"
        value={text}
        aria-invalid={placed[path] ? true : undefined}
        onChange={(event) => {
          setText(event.target.value);
          const number = Number(event.target.value);
          if (event.target.value.trim() !== '' && Number.isFinite(number)) change(path, Math.round(number * scale));
        }}
      />
    </Labelled>
  );
}

function Select({ fields, placed, path, label, definition, change, options }: FieldProps & { options: string[] }) {
  fields.shown.add(path);
  const value = String(getAt(definition, path) ?? '');
  const all = options.includes(value) ? options : [value, ...options];
  return (
    <Labelled path={path} label={label} placed={placed}>
      <select id={fieldId(path)} value={value} aria-invalid={placed[path] ? true : undefined} onChange={(event) => change(path, event.target.value)}>
        {all.map((option) => (
          <option key={option} value={option}>
            {option || '(none)'}
          </option>
        ))}
      </select>
    </Labelled>
  );
}

function Check({ fields, placed, path, label, definition, change }: FieldProps) {
  fields.shown.add(path);
  return (
    <label className="check">
      <input
        id={fieldId(path)}
        type="checkbox"
        checked={Boolean(getAt(definition, path))}
        onChange={(event) => change(path, event.target.checked || (getAt(definition, path) === undefined ? undefined : false))}
      />
      {label}
      <Problems messages={placed[path]} id={`${fieldId(path)}-problem`} />
    </label>
  );
}

function VolumeField({
  id,
  problems,
  register,
  device,
  existing,
  sizes,
  choice,
  editing,
  onVolume,
  onChoice,
}: {
  id: string;
  problems?: string[];
  register: () => void;
  device: Record_;
  existing: { pool: string; name: string }[];
  sizes: VolumeGeometry[];
  choice?: VolumeChoice;
  editing: boolean;
  onVolume: (name: string) => void;
  onChoice: (choice: VolumeChoice | undefined) => void;
}) {
  register();
  const pool = String(device.pool ?? '');
  const volume = String(device.volume ?? '');
  const kind = String(device.kind ?? '');
  const creatable = canMakeVolume(kind);
  const creating = choice?.create ?? false;
  const update = (next: Partial<VolumeChoice>) => {
    const merged = { pool, volume, ...(choice ?? {}), ...next };
    onChoice(merged);
  };
  return (
    <div className={problems ? 'volume has-problem' : 'volume'}>
      <label>
        Volume
        <input id={id} list={`${id}-list`} value={volume} aria-invalid={problems ? true : undefined} onChange={(event) => {
          onVolume(event.target.value);
          if (choice) update({ volume: event.target.value });
        }} />
        <datalist id={`${id}-list`}>
          {existing.map((item) => (
            <option key={item.name} value={item.name} />
          ))}
        </datalist>
        <Problems messages={problems} id={`${id}-problem`} />
      </label>
      {!editing && (creatable || creating) ? (
        <>
          <label className="check">
            <input type="checkbox" checked={creating} onChange={(event) => (event.target.checked ? update({ create: true, pool, volume }) : onChoice(undefined))} />
            Make a new volume
          </label>
          {creating ? (
            <VolumeSizeChoice
              kind={kind}
              geometries={sizes}
              value={choice ?? {}}
              onChange={(size) => {
                // "choose" leaves the size as it was.
                if (size.cylinders || size.size_bytes) update({ cylinders: undefined, size_bytes: undefined, ...size });
              }}
            />
          ) : null}
        </>
      ) : null}
    </div>
  );
}

function InstallImage({
  pools,
  existing,
  value,
  onChange,
}: {
  pools: string[];
  existing: { pool: string; name: string }[];
  value: { pool: string; volume: string } | null;
  onChange: (value: { pool: string; volume: string } | null) => void;
}) {
  return (
    <div className="install-image">
      <label className="check">
        <input type="checkbox" checked={value !== null} onChange={(event) => onChange(event.target.checked ? { pool: pools[0] ?? '', volume: '' } : null)} />
        Start from an installation medium
      </label>
      {value ? (
        <>
          <label>
            Medium's pool
            <select value={value.pool} onChange={(event) => onChange({ ...value, pool: event.target.value })}>
              {pools.map((pool) => (
                <option key={pool}>{pool}</option>
              ))}
            </select>
          </label>
          <label>
            Medium
            <select value={value.volume} onChange={(event) => onChange({ ...value, volume: event.target.value })}>
              <option value="">choose</option>
              {existing
                .filter((volume) => volume.pool === value.pool)
                .map((volume) => (
                  <option key={volume.name}>{volume.name}</option>
                ))}
            </select>
          </label>
        </>
      ) : null}
    </div>
  );
}

function GuestInit({ fields, placed, definition, change }: { fields: Fields; placed: Record<string, string[]>; definition: Record_; change: (path: string, value: Json | undefined) => void }) {
  const [error, setError] = useState<unknown>();
  const [busy, setBusy] = useState(false);
  const keys = (getAt(definition, 'guest_init.ssh_keys') as string[] | undefined) ?? [];
  const hasPrivate = Boolean(getAt(definition, 'guest_init.ssh_private_key'));
  const [keysText, setKeysText] = useState(keys.join('\n'));
  fields.shown.add('guest_init.ssh_keys');
  fields.shown.add('guest_init.password');
  const generate = async () => {
    setBusy(true);
    setError(undefined);
    try {
      const pair = await api.post<{ public_key: string; private_key: string }>('/api/v1/ssh-keys', { comment: String(definition.name || 'tormel') });
      change('guest_init.ssh_keys', [...keys, pair.public_key]);
      change('guest_init.ssh_private_key', pair.private_key);
      setKeysText([...keys, pair.public_key].join('\n'));
    } catch (caught) {
      setError(caught);
    } finally {
      setBusy(false);
    }
  };
  return (
    <fieldset className="card">
      <legend>Guest initialisation</legend>
      <Check fields={fields} placed={placed} path="guest_init.enabled" label="Initialise the guest (cloud-init)" definition={definition} change={change} />
      <Text fields={fields} placed={placed} path="guest_init.hostname" label="Host name" definition={definition} change={change} />
      <Text fields={fields} placed={placed} path="guest_init.user" label="User" definition={definition} change={change} />
      <Labelled path="guest_init.password" label="Password" placed={placed}>
        <input
          id={fieldId('guest_init.password')}
          type="password"
          autoComplete="new-password"
          value={String(getAt(definition, 'guest_init.password') ?? '')}
          onChange={(event) => change('guest_init.password', event.target.value)}
        />
      </Labelled>
      <Labelled path="guest_init.ssh_keys" label="SSH public keys, one per line" placed={placed}>
        <textarea
          id={fieldId('guest_init.ssh_keys')}
          rows={3}
          value={keysText}
          onChange={(event) => {
            setKeysText(event.target.value);
            change('guest_init.ssh_keys', event.target.value.split('\n').map((line) => line.trim()).filter(Boolean));
          }}
        />
      </Labelled>
      <div className="actions">
        <button type="button" disabled={busy} onClick={() => void generate()}>
          Generate a key pair
        </button>
        {hasPrivate ? <span className="muted">A private key is kept in the definition for the guest.</span> : null}
      </div>
      <ErrorBox error={error} />
    </fieldset>
  );
}
