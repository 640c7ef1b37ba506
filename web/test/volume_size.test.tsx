import { act, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { fieldsShown } from '../src/pages/Editor';
import { canMakeVolume, hasOwnVolume, VolumeSizeChoice, type VolumeSize } from '../src/ui/volumeSize';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let cleanup: (() => void) | undefined;
afterEach(() => cleanup?.());

const kGeometries = [
  { name: '3390-1', cylinders: 1113, bytes: 946005480 },
  { name: '3390-3', cylinders: 3339, bytes: 2838016440 },
];

// The choice for a device of `kind`, holding what it reports as a page would.
function mount(kind: string, initial: VolumeSize = {}) {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  const reported: VolumeSize[] = [];
  function Probe() {
    const [size, setSize] = useState(initial);
    return (
      <VolumeSizeChoice
        kind={kind}
        geometries={kGeometries}
        value={size}
        onChange={(next) => {
          reported.push(next);
          setSize(next);
        }}
      />
    );
  }
  act(() => root.render(<Probe />));
  cleanup = () => {
    act(() => root.unmount());
    host.remove();
  };
  const select = host.querySelector('select')!;
  const pick = (value: string) =>
    act(() => {
      select.value = value;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
  const options = () => Array.from(select.options, (option) => [option.value, option.textContent]);
  return { host, select, pick, options, reported };
}

describe('the size of a new volume', () => {
  it.each([
    ['eckd', true],
    ['fba', true],
    ['virtio-blk', true],
    ['virtio-scsi', true],
    ['virtio-cdrom', false],
    ['s370-dasd', false],
    ['installation-unit', false],
  ])('for a %s device is chosen when the daemon makes the volume: %s', (kind, made) => {
    expect(canMakeVolume(kind)).toBe(made);
  });

  it('offers the node geometries for ECKD and reports the cylinders', () => {
    const { host, options, pick, select, reported } = mount('eckd');
    expect(host.querySelector('label')!.firstChild!.textContent).toBe('Size');
    expect(options()).toEqual([
      ['', 'choose'],
      ['c1113', '3390-1 (1113 cylinders, 902 MiB)'],
      ['c3339', '3390-3 (3339 cylinders, 2.6 GiB)'],
    ]);
    pick('c3339');
    pick('');
    expect(reported).toEqual([{ cylinders: 3339 }, {}]);
    expect(select.value).toBe('');
  });

  it('offers sizes in GiB for the other kinds and reports the bytes', () => {
    const { options, pick, reported } = mount('virtio-blk');
    expect(options()).toEqual([
      ['', 'choose'],
      ['b1073741824', '1 GiB'],
      ['b4294967296', '4 GiB'],
      ['b17179869184', '16 GiB'],
      ['b68719476736', '64 GiB'],
    ]);
    pick('b17179869184');
    expect(reported).toEqual([{ size_bytes: 17179869184 }]);
  });

  it.each([
    [{ cylinders: 1113 }, 'eckd', 'c1113'],
    [{ size_bytes: 4294967296 }, 'fba', 'b4294967296'],
    [{}, 'fba', ''],
  ])('shows %o as chosen', (size, kind, shown) => {
    expect(mount(kind, size).select.value).toBe(shown);
  });
});

// A copy needs a volume for the devices that have one of their own; the editor offers a volume to
// those and to a tape, which mounts one.
describe('a volume of its own', () => {
  it.each([
    ['eckd', true, true],
    ['virtio-blk', true, true],
    ['s370-dasd', true, true],
    ['virtio-cdrom', false, false],
    ['installation-unit', false, false],
    ['s370-printer', false, false],
    ['s370-reader', false, false],
    ['s370-punch', false, false],
    ['s370-tape', false, true],
  ])('a %s device has one: %s; the editor offers one: %s', (kind, own, offered) => {
    expect(hasOwnVolume(kind)).toBe(own);
    const shown = fieldsShown({ devices: [{ id: 'd', kind }] }, 's370', false);
    expect(shown.includes('devices[0].volume')).toBe(offered);
    expect(shown.includes('devices[0].pool')).toBe(offered);
  });
});
