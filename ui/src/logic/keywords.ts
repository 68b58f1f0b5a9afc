// The keyword box holds one keyword per line.

const LINE_BREAK = /\r?\n/;

export function keywordLines(text: string): string[] {
  return text
    .split(LINE_BREAK)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export function keywordPresent(text: string, word: string): boolean {
  const wanted = word.trim().toLowerCase();
  return wanted !== "" && keywordLines(text).some((line) => line.toLowerCase() === wanted);
}

export function addKeyword(text: string, word: string): { text: string; added: boolean } {
  const trimmed = word.trim();
  if (trimmed === "" || keywordPresent(text, trimmed)) return { text, added: false };
  const joined = text === "" || text.endsWith("\n") ? text + trimmed : `${text}\n${trimmed}`;
  return { text: joined, added: true };
}

export function removeKeyword(text: string, word: string): string {
  const unwanted = word.trim().toLowerCase();
  const lines = text.split(LINE_BREAK);
  const kept = lines.filter((line) => line.trim().toLowerCase() !== unwanted);
  if (kept.length === lines.length) return text;
  while (kept.length > 0 && kept[kept.length - 1].trim() === "") kept.pop();
  return kept.join("\n");
}
