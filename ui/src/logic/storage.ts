// Preferences in the web view's local storage. A storage that throws reads as empty and ignores writes.

export const AUTO_FLATTEN_KEY = "quorvane.auto-flatten-acroform";
export const SIDEBAR_OPEN_KEY = "quorvane:sidebar-open";
export const CATEGORIES_KEY = "quorvane:autodetect-categories";

export function readPreference(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writePreference(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A full or refused storage only loses the preference.
  }
}

export const readAutoFlatten = () => readPreference(AUTO_FLATTEN_KEY) === "true";
export const readSidebarOpen = () => readPreference(SIDEBAR_OPEN_KEY) !== "0";
