// An upload into a pool whose file system is full. Started by the test that mounted the small file
// system: TORMEL_URL says where the daemon is, TORMEL_POOL_DIR the mounted directory. The machine's
// file systems are read-only where this runs, so it keeps no screenshot.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ckdImage, expect, kPatience, kSizes, launchOrSkip, openPage, runAndExit, runCases } from './harness.mjs';

const url = process.env.TORMEL_URL;
const poolDir = process.env.TORMEL_POOL_DIR;
// /dev/shm is read-only where this runs.
const browser = await launchOrSkip(['--disable-dev-shm-usage']);

await runAndExit(browser, [], () =>
  runCases([
    [
      'an image larger than the room left is refused with the reason in the dialog',
      async () => {
        const { context, page, problems } = await openPage(browser, kSizes[0]);
        try {
          await page.goto(`${url}/#/nodes/@local/storage`);
          await page.getByRole('button', { name: 'New pool' }).click();
          const poolDialog = page.getByRole('dialog');
          await poolDialog.getByLabel('Name', { exact: true }).fill('small');
          await poolDialog.getByLabel('Directory', { exact: true }).fill(poolDir);
          await poolDialog.getByRole('button', { name: 'Create' }).click();
          await poolDialog.waitFor({ state: 'detached' });
          await page.getByRole('cell', { name: 'small', exact: true }).first().waitFor();

          // About 4 MiB against a 1 MiB file system.
          const image = join(process.env.HOME ?? '/tmp', 'large.ckd');
          writeFileSync(image, ckdImage(4096, 2, 512));
          await page.getByRole('button', { name: 'Upload an image' }).click();
          const upload = page.getByRole('dialog');
          await upload.getByLabel('File (.iso, .aws, .het or a CKD volume)').setInputFiles(image);
          await upload.getByLabel('Name in the pool').fill('large.ckd');
          await upload.getByRole('button', { name: 'Upload', exact: true }).click();
          const alert = upload.getByRole('alert');
          await alert.waitFor({ timeout: kPatience });
          const text = await alert.textContent();
          expect(/The pool has no room for this image/.test(text), `the dialog said: ${text}`);
          expect(!(await upload.getByText('Stored.').isVisible()), 'the refused upload reads as stored');
          await upload.getByRole('button', { name: 'Close', exact: true }).click();
          await upload.waitFor({ state: 'detached' });
          expect((await page.locator('tr[data-volume="large.ckd"]').count()) === 0, 'the refused image is listed');
          expect(problems.length === 0, `problems: ${problems.join('; ')}`);
        } finally {
          await context.close();
        }
      },
    ],
  ]),
);
