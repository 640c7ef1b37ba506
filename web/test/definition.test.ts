import { describe, expect, it } from 'vitest';
import { fieldId, getAt, parsePath, placeProblems, putBody, setAt, type Record_ } from '../src/definition';

const kStored: Record_ = {
  id: 'part-0000000000000001',
  node_id: 'qnod-0000000000000001',
  name: 'linux1',
  execution_space_id: 1,
  architecture: 's390x',
  machine_version: 's390-ccw-virtio',
  accelerator: 'tcg',
  vcpus: 2,
  memory_initial_bytes: 2147483648,
  memory_maximum_bytes: 2147483648,
  devices: [
    { id: 'dasd0', name: 'root', kind: 'eckd', pool: 'default', volume: 'linux1.ckd', format: 'raw', devno: 'fe.0.0100', cache: 'none', boot_index: 1 },
    { id: 'dasd1', name: 'data', kind: 'eckd', pool: 'default', volume: 'data.ckd', format: 'raw', devno: 'fe.0.0101', read_ahead: 8 },
  ],
  networks: [{ id: 'nic0', name: 'lan', scope: 'internal', network: 'lan0', devno: 'fe.0.0600', mac: '52:54:00:12:34:56', vlan: 12 }],
  consoles: [{ id: 'con0', kind: 'sclp', listen: { address: '127.0.0.1', port: 0 } }],
  system_load: { boot_device: 'dasd0', load_parameter: 'AUTO' },
  guest_init: { enabled: true, hostname: 'linux1', user: 'ops', password: 'hidden', ssh_keys: ['ssh-ed25519 AAAA ops'], interfaces: [{ network: 'nic0', dhcp: true }] },
  autostart: false,
  desired_state: 'inactive',
  lock: { reason: 'maintenance', holder: 'ops', since: '2026-01-01T00:00:00Z' },
};

describe('field paths', () => {
  it.each([
    ['name', ['name']],
    ['devices[2].devno', ['devices', 2, 'devno']],
    ['devices[10].id', ['devices', 10, 'id']],
    ['guest_init.interfaces[0].address', ['guest_init', 'interfaces', 0, 'address']],
    ['guest_init.ssh_keys[1]', ['guest_init', 'ssh_keys', 1]],
  ])('%s', (path, steps) => {
    expect(parsePath(path)).toEqual(steps);
  });

  it.each(['', '.name', 'devices[', 'devices[x]', 'devices..id', '[0]', 'name.'])('refuses %j', (path) => {
    expect(parsePath(path)).toBeUndefined();
  });

  it('gives every path an element id of its own', () => {
    expect(fieldId('devices[1].devno')).not.toBe(fieldId('devices[11].devno'));
    expect(fieldId('devices[2].devno')).toMatch(/^[A-Za-z0-9_-]+$/);
  });
});

describe('problems at their fields', () => {
  const fields = ['name', 'devices[0].devno', 'devices[2].devno', 'devices[2]', 'devices[10].id', 'guest_init.hostname', 'guest_init.interfaces[0].address'];
  const cases = [
    { path: 'devices[2].devno', place: 'devices[2].devno' },
    { path: 'devices[10].id', place: 'devices[10].id' },
    { path: 'devices[1].devno', place: undefined },
    { path: 'devices[2].volume', place: 'devices[2]' },
    { path: 'guest_init.interfaces[0].address', place: 'guest_init.interfaces[0].address' },
    { path: 'guest_init.interfaces[0].gateway', place: undefined },
    { path: 'guest_init.hostname', place: 'guest_init.hostname' },
    { path: 'memory_maximum_bytes', place: undefined },
    { path: '', place: undefined },
    { path: 'not a path', place: undefined },
  ];
  it.each(cases)('$path', ({ path, place }) => {
    const { at, top } = placeProblems([{ path, message: 'wrong' }], fields);
    if (place) {
      expect(at).toEqual({ [place]: ['wrong'] });
      expect(top).toEqual([]);
    } else {
      expect(at).toEqual({});
      expect(top).toEqual([{ path, message: 'wrong' }]);
    }
  });

  it('keeps several problems of one field in order', () => {
    const { at } = placeProblems(
      [
        { path: 'name', message: 'is required' },
        { path: 'name', message: 'is too long' },
      ],
      fields,
    );
    expect(at.name).toEqual(['is required', 'is too long']);
  });
});

describe('edits of a stored definition', () => {
  it('change one member and leave every other byte as stored', () => {
    const edited = setAt(kStored, 'devices[1].devno', 'fe.0.0102');
    const body = putBody(edited);
    expect(getAt(body, 'devices[1].devno')).toBe('fe.0.0102');
    const back = setAt(body, 'devices[1].devno', 'fe.0.0101');
    expect(JSON.stringify(back)).toBe(JSON.stringify(kStored));
    // The stored record itself is untouched.
    expect(getAt(kStored, 'devices[1].devno')).toBe('fe.0.0101');
  });

  it.each([
    ['name', 'linux2'],
    ['guest_init.hostname', 'other'],
    ['system_load.load_parameter', 'MANUAL'],
    ['networks[0].vlan', 13],
    ['vcpus', 4],
  ])('%s alone changes', (path, value) => {
    const body = putBody(setAt(kStored, path, value));
    const expected = JSON.parse(JSON.stringify(kStored));
    const steps = parsePath(path)!;
    let node = expected;
    for (const step of steps.slice(0, -1)) node = node[step];
    node[steps[steps.length - 1]] = value;
    expect(JSON.stringify(body)).toBe(JSON.stringify(expected));
  });

  it('never sends the creation-only members', () => {
    const body = putBody({ ...kStored, volumes: { dasd0: { pool: 'default', volume: 'x', create: true } }, install_image: null });
    expect(body).not.toHaveProperty('volumes');
    expect(body).not.toHaveProperty('install_image');
  });

  it('removes a member or a list entry, and makes missing parents', () => {
    expect(getAt(setAt(kStored, 'devices[0]', undefined), 'devices[0].id')).toBe('dasd1');
    expect(setAt({}, 'guest_init.ssh_keys[0]', 'k')).toEqual({ guest_init: { ssh_keys: ['k'] } });
  });
});
