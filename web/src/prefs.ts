// The console's own state in the browser: theme, language and folded tree entries.
export const kThemeKey = 'tormel.theme';
export const kLocaleKey = 'tormel.locale';
export const kFoldedKey = 'tormel.tree.folded';

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string | null) {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // Storage may be refused (private windows); the choice then lasts for the page only.
  }
}

// Empty or absent means the default theme.
export function applyTheme(theme = read(kThemeKey) ?? '') {
  if (theme) document.documentElement.setAttribute('data-theme', theme);
  else document.documentElement.removeAttribute('data-theme');
}

export function setTheme(theme: string) {
  write(kThemeKey, theme || null);
  applyTheme(theme);
}

export function currentTheme(): string {
  return read(kThemeKey) ?? '';
}

// English is the only language built in: a stored or browser language counts only when a
// translation for it is registered.
const translations = new Set(['en']);

export function chosenLocale(): string {
  const stored = read(kLocaleKey);
  if (stored && translations.has(stored)) return stored;
  for (const language of navigator.languages ?? []) {
    const base = language.split('-')[0];
    if (translations.has(base)) return base;
  }
  return 'en';
}

export function foldedEntries(): string[] {
  try {
    const value = JSON.parse(read(kFoldedKey) ?? '[]');
    return Array.isArray(value) ? value.filter((item) => typeof item === 'string') : [];
  } catch {
    return [];
  }
}

export function setFolded(entries: string[]) {
  write(kFoldedKey, JSON.stringify(entries));
}
