// Editing a definition as a JSON record: the form changes members by their field paths (as the
// daemon names them in its problems, e.g. devices[2].devno), so that everything it does not show
// goes back to the daemon exactly as it came.
import type { Problem } from './api';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Record_ = { [key: string]: Json };

type Step = string | number;

export function parsePath(path: string): Step[] | undefined {
  const steps: Step[] = [];
  const pattern = /([A-Za-z_][A-Za-z0-9_-]*)|\[(\d+)\]|\./y;
  let at = 0;
  let expectName = true;
  while (at < path.length) {
    pattern.lastIndex = at;
    const match = pattern.exec(path);
    if (!match) return undefined;
    if (match[1] !== undefined) {
      if (!expectName) return undefined;
      steps.push(match[1]);
      expectName = false;
    } else if (match[2] !== undefined) {
      if (expectName && steps.length === 0) return undefined;
      steps.push(Number(match[2]));
      expectName = false;
    } else {
      if (expectName) return undefined;
      expectName = true;
    }
    at = pattern.lastIndex;
  }
  return steps.length && !expectName ? steps : undefined;
}

export function getAt(record: Json, path: string): Json | undefined {
  const steps = parsePath(path);
  if (!steps) return undefined;
  let value: Json | undefined = record;
  for (const step of steps) {
    if (value === null || typeof value !== 'object') return undefined;
    value = (value as Record<string | number, Json>)[step];
  }
  return value;
}

// A copy with one member replaced (undefined removes it); every other member is the same value.
export function setAt<T extends Json>(record: T, path: string, value: Json | undefined): T {
  const steps = parsePath(path);
  if (!steps) throw new Error(`not a field path: ${path}`);
  const put = (node: Json | undefined, index: number): Json | undefined => {
    const step = steps[index];
    const container: Json =
      node !== null && typeof node === 'object' ? node : typeof step === 'number' ? [] : {};
    const copy: Json = Array.isArray(container) ? [...container] : { ...(container as Record_) };
    const current = (container as Record<string | number, Json>)[step];
    const next = index === steps.length - 1 ? value : put(current, index + 1);
    if (next === undefined) {
      if (Array.isArray(copy)) copy.splice(step as number, 1);
      else delete (copy as Record_)[step as string];
    } else {
      (copy as Record<string | number, Json>)[step] = next;
    }
    return copy;
  };
  return put(record, 0) as T;
}

// Where each problem shows: at the field the form has for its path, else at the nearest enclosing
// path the form has (a device's row), else in the list at the top.
export function placeProblems(problems: Problem[], fields: Iterable<string>) {
  const known = new Set(fields);
  const at: Record<string, string[]> = {};
  const top: Problem[] = [];
  for (const problem of problems) {
    const path = problem.path ?? '';
    let place: string | undefined;
    const steps = parsePath(path);
    if (steps) {
      for (let length = steps.length; length > 0 && !place; length--) {
        const candidate = joinPath(steps.slice(0, length));
        if (known.has(candidate)) place = candidate;
      }
    }
    if (place) (at[place] ??= []).push(problem.message);
    else top.push(problem);
  }
  return { at, top };
}

export function joinPath(steps: Step[]): string {
  return steps.map((step, index) => (typeof step === 'number' ? `[${step}]` : index ? `.${step}` : step)).join('');
}

// The element id of a field, for labels and for jumping to a problem.
export function fieldId(path: string): string {
  return `field-${path.replace(/[^A-Za-z0-9_-]+/g, '-')}`;
}

// The members a new definition may carry; the rest of a suggested record (its id's Node, its
// desired state) the daemon settles itself.
const kCreateKeys = [
  'id',
  'name',
  'description',
  'execution_space_id',
  'architecture',
  'machine_version',
  'accelerator',
  'vcpus',
  'cpu_weight',
  'cpu_mode',
  'memory_initial_bytes',
  'memory_maximum_bytes',
  'devices',
  'networks',
  'consoles',
  'system_load',
  'guest_init',
  'autostart',
];

export function createBody(definition: Record_, volumes: Record_, installImage: Record_ | null): Record_ {
  const body: Record_ = {};
  for (const key of kCreateKeys) {
    if (key in definition && definition[key] !== undefined) body[key] = definition[key];
  }
  if (Object.keys(volumes).length) body.volumes = volumes;
  if (installImage) body.install_image = installImage;
  return body;
}

// The body of a replacement: the stored record as read, with the form's changes in it. Volume
// choices and installation media belong to creation only.
export function putBody(edited: Record_): Record_ {
  const body: Record_ = { ...edited };
  delete body.volumes;
  delete body.install_image;
  return body;
}
