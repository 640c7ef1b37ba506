import { describe, expect, it } from 'vitest';
import { ApiError } from '../src/api';
import { kCancelled, uploadFailure, uploadImage, type UploadProgress } from '../src/upload';

// Stands in for XMLHttpRequest: the test drives its progress and its answer.
class FakeRequest {
  method = '';
  url = '';
  headers: Record<string, string> = {};
  body: unknown;
  withCredentials = false;
  status = 0;
  statusText = '';
  responseText = '';
  upload: { onprogress?: (event: ProgressEvent) => void } = {};
  onload?: () => void;
  onerror?: () => void;
  onabort?: () => void;
  aborted = false;

  open(method: string, url: string) {
    this.method = method;
    this.url = url;
  }
  setRequestHeader(name: string, value: string) {
    this.headers[name] = value;
  }
  send(body: unknown) {
    this.body = body;
  }
  abort() {
    this.aborted = true;
    this.onabort?.();
  }
  progress(loaded: number, total: number) {
    this.upload.onprogress?.({ loaded, total, lengthComputable: true } as ProgressEvent);
  }
  answer(status: number, text: string) {
    this.status = status;
    this.responseText = text;
    this.onload?.();
  }
}

function start(file = new Blob([new Uint8Array(1000)])) {
  const fake = new FakeRequest();
  const seen: UploadProgress[] = [];
  const upload = uploadImage('/api/v1/nodes/qnod-1/images', 'default', 'disk 1.ckd', file, (progress) => seen.push(progress), () => fake as unknown as XMLHttpRequest);
  return { fake, seen, upload, file };
}

describe('image upload', () => {
  it('sends the file as the body with pool and name in the query, and reports its progress', async () => {
    const { fake, seen, upload, file } = start();
    expect(fake.method).toBe('POST');
    expect(fake.url).toBe('/api/v1/nodes/qnod-1/images?pool=default&name=disk+1.ckd');
    expect(fake.headers['Content-Type']).toBe('application/octet-stream');
    expect(fake.body).toBe(file);
    fake.progress(250, 1000);
    fake.progress(750, 1000);
    fake.answer(201, '{"pool":"default","name":"disk 1.ckd","bytes":1000}');
    await expect(upload.done).resolves.toEqual({ pool: 'default', name: 'disk 1.ckd', bytes: 1000 });
    expect(seen).toEqual([
      { sent: 250, total: 1000 },
      { sent: 750, total: 1000 },
      { sent: 1000, total: 1000 },
    ]);
  });

  it('cancels by aborting the request', async () => {
    const { fake, upload } = start();
    fake.progress(100, 1000);
    upload.cancel();
    expect(fake.aborted).toBe(true);
    const error = (await upload.done.catch((caught: unknown) => caught)) as ApiError;
    expect(error).toBeInstanceOf(ApiError);
    expect(error.code).toBe(kCancelled);
    expect(uploadFailure(error)).toBe('The upload was cancelled; nothing was kept.');
  });

  const refusals = [
    {
      what: 'a pool without room',
      status: 507,
      body: '{"code":"no_space","message":"disk.ckd needs 1000 bytes and small has 10 free"}',
      text: 'The pool has no room for this image: disk.ckd needs 1000 bytes and small has 10 free',
    },
    {
      what: 'a file of no known kind',
      status: 400,
      body: '{"code":"invalid","message":"the definition is not valid","problems":[{"field":"file","message":"the file is not an installation image (.iso), a tape image (.aws, .het) or a CKD volume, compressed or not"}]}',
      text: 'This file cannot be stored: the file is not an installation image (.iso), a tape image (.aws, .het) or a CKD volume, compressed or not',
    },
    {
      what: 'no declared size',
      status: 400,
      body: '{"code":"invalid","message":"the definition is not valid","problems":[{"field":"size","message":"the image size must be declared"}]}',
      text: 'The size was not sent: the image size must be declared',
    },
    { what: 'a taken name', status: 409, body: '{"code":"exists","message":"volume exists: disk.ckd"}', text: 'A volume of that name exists already: volume exists: disk.ckd' },
  ];
  it.each(refusals)('explains $what', async ({ status, body, text }) => {
    const { fake, upload } = start();
    fake.answer(status, body);
    const error = (await upload.done.catch((caught: unknown) => caught)) as ApiError;
    expect(uploadFailure(error)).toBe(text);
  });

  it('reports a broken connection as the daemon not being reachable', async () => {
    const { fake, upload } = start();
    fake.onerror?.();
    const error = (await upload.done.catch((caught: unknown) => caught)) as ApiError;
    expect(error.message).toMatch(/^the daemon is not reachable/);
  });
});
