// The naming cases shared with the program's own tests (tests/data/naming_cases.json at the repo root),
// and the cleaning of the user's own values.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const CASES_PATH = fileURLToPath(new URL("../../../tests/data/naming_cases.json", import.meta.url));

interface ParseCase { name: string; ext: string; artist: string; title: string; tags: string[]; note?: string }
interface NoRevisionCase { name: string; title: string }
interface OutputCase { name: string; output: string }
interface TagsCase {
    name: string;
    tags: [string, string][] | null;
    output: string;
    artistMissing: boolean;
    titleMissing: boolean;
    note?: string;
}

// A value typed for an artist, title or label, and as the program cleans it.
interface EditCase {
    typed: string;
    cleaned: string;
    note?: string;
}

interface FitCase {
    parts: { artist: string; title: string; artistMissing: boolean; tags: string[] };
    maxBytes: number;
    fitted: string;
    note: string;
}

export const cases = JSON.parse(readFileSync(CASES_PATH, "utf8")) as {
    parse: ParseCase[];
    noRevision: NoRevisionCase[];
    output: OutputCase[];
    tags: TagsCase[];
    fit: FitCase[];
    edit: EditCase[];
};
