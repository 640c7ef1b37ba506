import { formatBytes } from './common';

// The kinds whose new volume the daemon makes itself: ECKD by cylinders, the others by size.
// Every other kind takes an existing volume.
const kByCylinders = ['eckd'];
const kBySize = ['fba', 'virtio-blk', 'virtio-scsi'];
const kGiBs = [1, 4, 16, 64];
const kGiB = 1073741824;

// A size the node offers for a new ECKD volume.
export interface VolumeGeometry {
  name: string;
  cylinders: number;
  bytes: number;
}

// The size of a new volume as the daemon takes it: at most one of the two, neither while nothing
// is chosen.
export interface VolumeSize {
  cylinders?: number;
  size_bytes?: number;
}

export function canMakeVolume(kind: string): boolean {
  return kByCylinders.includes(kind) || kBySize.includes(kind);
}

// The kinds that never write a volume of their own, so that a copy of an Execution Space needs
// none for them. A tape is one of them, though it may name a volume to mount.
const kNoOwnVolume = ['virtio-cdrom', 'installation-unit', 's370-printer', 's370-reader', 's370-punch', 's370-tape'];

export function hasOwnVolume(kind: string): boolean {
  return !kNoOwnVolume.includes(kind);
}

// The option values carry the measure, so that one select serves both.
function encode(size: VolumeSize): string {
  if (size.cylinders) return `c${size.cylinders}`;
  if (size.size_bytes) return `b${size.size_bytes}`;
  return '';
}

function decode(value: string): VolumeSize {
  if (value.startsWith('c')) return { cylinders: Number(value.slice(1)) };
  if (value.startsWith('b')) return { size_bytes: Number(value.slice(1)) };
  return {};
}

// The size of a volume about to be made for a device of `kind`: the node's geometries for ECKD,
// a few sizes in GiB for the others.
export function VolumeSizeChoice({
  kind,
  geometries,
  value,
  onChange,
}: {
  kind: string;
  geometries: VolumeGeometry[];
  value: VolumeSize;
  onChange: (size: VolumeSize) => void;
}) {
  return (
    <label>
      Size
      <select value={encode(value)} onChange={(event) => onChange(decode(event.target.value))}>
        <option value="">choose</option>
        {kByCylinders.includes(kind)
          ? geometries.map((size) => (
              <option key={size.name} value={`c${size.cylinders}`}>
                {size.name} ({size.cylinders} cylinders, {formatBytes(size.bytes)})
              </option>
            ))
          : kGiBs.map((gib) => (
              <option key={gib} value={`b${gib * kGiB}`}>
                {gib} GiB
              </option>
            ))}
      </select>
    </label>
  );
}
