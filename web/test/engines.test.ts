// @vitest-environment node
import { readFileSync } from 'node:fs';
import satisfies from 'semver/functions/satisfies';
import { describe, expect, it } from 'vitest';

// Debian 12 brings Node 18.20: every locked package must accept it.
describe('the locked packages', () => {
  const lock = JSON.parse(readFileSync(new URL('../package-lock.json', import.meta.url), 'utf8')) as {
    lockfileVersion: number;
    packages: Record<string, { engines?: { node?: string } | string[]; dev?: boolean; optional?: boolean; os?: string[]; cpu?: string[] }>;
  };

  it('is a lock file that npm 9 reads', () => {
    expect(lock.lockfileVersion).toBeGreaterThanOrEqual(2);
    expect(lock.lockfileVersion).toBeLessThanOrEqual(3);
  });

  it('accepts Node 18.20 everywhere', () => {
    const refusing: string[] = [];
    for (const [name, entry] of Object.entries(lock.packages)) {
      const engines = entry.engines;
      if (!engines || Array.isArray(engines) || !engines.node) continue;
      // Binaries for other systems are never installed here.
      if (entry.os && !entry.os.includes('linux')) continue;
      if (!satisfies('18.20.4', engines.node, { includePrerelease: true })) refusing.push(`${name}: ${engines.node}`);
    }
    expect(refusing).toEqual([]);
  });
});
