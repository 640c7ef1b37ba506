// Image upload with progress: fetch reports none for a request body, so this uses
// XMLHttpRequest. The file goes as the raw body; pool and name ride in the query.
import { ApiError, errorFromBody } from './api';

export interface UploadProgress {
  sent: number;
  total: number;
}

export interface Upload<T> {
  done: Promise<T>;
  cancel: () => void;
}

export const kCancelled = 'cancelled';

export function uploadImage<T = unknown>(
  path: string,
  pool: string,
  name: string,
  file: Blob,
  onProgress: (progress: UploadProgress) => void,
  make: () => XMLHttpRequest = () => new XMLHttpRequest(),
): Upload<T> {
  const request = make();
  const done = new Promise<T>((resolve, reject) => {
    const query = new URLSearchParams({ pool, name }).toString();
    request.open('POST', `${path}?${query}`);
    request.setRequestHeader('Content-Type', 'application/octet-stream');
    request.setRequestHeader('Accept', 'application/json');
    request.withCredentials = true;
    request.upload.onprogress = (event: ProgressEvent) => {
      onProgress({ sent: event.loaded, total: event.lengthComputable ? event.total : file.size });
    };
    request.onload = () => {
      if (request.status >= 200 && request.status < 300) {
        onProgress({ sent: file.size, total: file.size });
        try {
          resolve((request.responseText ? JSON.parse(request.responseText) : undefined) as T);
        } catch {
          resolve(undefined as T);
        }
        return;
      }
      reject(errorFromBody(request.status, request.responseText, request.statusText));
    };
    request.onerror = () => reject(new ApiError(0, 'unreachable', 'the daemon is not reachable: the upload was interrupted'));
    request.onabort = () => reject(new ApiError(0, kCancelled, 'the upload was cancelled'));
    request.send(file);
  });
  return { done, cancel: () => request.abort() };
}

// What an operator reads for a refused upload.
export function uploadFailure(error: unknown): string {
  if (error instanceof ApiError) {
    if (error.code === kCancelled) return 'The upload was cancelled; nothing was kept.';
    if (error.status === 507) return `The pool has no room for this image: ${error.message}`;
    const at = (field: string) => error.problems.find((problem) => problem.path === field);
    if (error.status === 400 && at('file')) return `This file cannot be stored: ${at('file')!.message}`;
    if (error.status === 400 && at('size')) return `The size was not sent: ${at('size')!.message}`;
    if (error.code === 'exists') return `A volume of that name exists already: ${error.message}`;
    return error.message;
  }
  return String(error);
}
