// Suggested names, the page's copy of the program's module (app/naming/suggestions.h, where each source of
// evidence and what makes it unambiguous is written down). The two give the same results:
// tests/data/suggestion_cases.json holds both to them.
//
// For the rows of one listing, the name a careful person would give each file, judged from its tags, the
// other files of its folder and their tags, the folder's name and the other revisions of the same song.
// Only a proposal: a row's name stays what the rules give until the user accepts.
//
// Use: suggest(rows) with one SuggestionRow per listed file (its base name, its folder, the container
// tags the probe read and the rules' NameParts, resolve(name, tags)); it returns one entry per row, in
// order: null, or { parts, reasons }. `parts` is the suggested NameParts (format_name gives the name to
// show); `reasons` is never empty, each a `code` to tell them apart and a `text` to show as it is
// ("the title tag", "12 files of this folder by Nightjar"), the title's first, then the artist's, then
// the revisions'. A row whose suggestion would be its own name gets null. Pure; never throws; one pass
// over the rows, grouped by folder and by song (maps, no pair of rows compared): call it again on the
// whole listing when rows come or go.

import { _tag, format_name, KINDS, type NameParts, parse, split_ext, type Tags } from "./rules";
import { code_points, from_code_points, is_ascii_digit, is_dash, is_word, is_ws, simple_lower, word_at } from "./unicode";

export { format_name };

export const ARTIST_SHARE = 0.75;
export const MIN_ARTIST_FILES = 2;
export const MIN_ARTIST_FILES_NAMED = 1;
export const FIRST_YEAR = 1950;
export const LAST_YEAR = 2099;
export const TECH_WORDS: readonly string[] = [
    "final", "loud", "wip", "bounce", "export", "render", "limited", "dither", "dithered",
];
export const MIX_STYLE_WORDS: readonly string[] = [
    "club", "radio", "dub", "extended", "original", "vocal", "instrumental", "acapella", "edit", "remix", "live",
];

export interface SuggestionRow {
    name: string; // base name
    folder: string; // the folder that holds it, as the listing wrote it
    tags: Tags; // the container tags the probe read
    parts: NameParts; // what the rules give: resolve(name, tags)
}

// code: titleTag, artistTag, songArtist, folderArtist, folderName, artistInName, spelling, technical,
// nameArtistIsTitle, revision, revisionDate.
export interface Reason {
    code: string;
    text: string;
}

export interface Suggestion {
    parts: NameParts;
    reasons: Reason[];
}

export interface SuggestOptions {
    keepDates?: boolean; // dates stay in titles taken from the name
}

const UNDERSCORE = 0x5f;

function key_of(s: string): string {
    const k: number[] = [];
    for (const c of code_points(s)) if (c !== UNDERSCORE && is_word(c)) k.push(simple_lower(c));
    return from_code_points(k);
}

const is_upper = (c: number) => simple_lower(c) !== c;
const is_small_letter = (c: number) => c !== UNDERSCORE && is_word(c) && !is_ascii_digit(c) && !is_upper(c);

function has_upper(s: string): boolean {
    return code_points(s).some(is_upper);
}

function spaces_in(s: string): number {
    let n = 0;
    for (const ch of s) if (ch === " ") ++n;
    return n;
}

function is_run_together(s: string): boolean {
    const u = code_points(s);
    for (let i = 0; i + 1 < u.length; ++i) if (is_small_letter(u[i]) && is_upper(u[i + 1])) return true;
    return false;
}

const lower_ascii = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
const all_digits = (s: string) => /^[0-9]+$/.test(s);

// Code point order, as the program compares its UTF-8 text.
function before(a: string, b: string): boolean {
    const x = code_points(a), y = code_points(b);
    for (let i = 0; i < Math.min(x.length, y.length); ++i) if (x[i] !== y[i]) return x[i] < y[i];
    return x.length < y.length;
}

function strip_suffix(s: string, suffix: string): string | null {
    return s.endsWith(suffix) ? s.slice(0, s.length - suffix.length) : null;
}

function is_bit_depth(s: string): boolean {
    let rest = strip_suffix(s, "bits") ?? strip_suffix(s, "bit");
    if (rest === null) return false;
    rest = strip_suffix(rest, "-") ?? rest;
    return all_digits(rest) && rest.length <= 2;
}

function is_rate(s: string): boolean {
    if (["44100", "48000", "88200", "96000", "176400", "192000"].includes(s)) return true;
    const rest = strip_suffix(s, "khz") ?? strip_suffix(s, "k");
    if (rest === null) return false;
    const dot = rest.indexOf(".");
    const whole = dot < 0 ? rest : rest.slice(0, dot);
    if (!all_digits(whole) || whole.length < 2 || whole.length > 3) return false;
    return dot < 0 || (all_digits(rest.slice(dot + 1)) && rest.length - dot - 1 === 1);
}

function is_format(s: string): boolean {
    const dash = s.indexOf("-");
    if (dash < 0) return false;
    const depth = s.slice(0, dash), rate = s.slice(dash + 1);
    return ["16", "24", "32"].includes(depth) && ["44", "44.1", "48", "88", "88.2", "96", "176", "192"].includes(rate);
}

function is_version(s: string): boolean {
    if (s.length < 2 || s[0] !== "v") return false;
    const rest = s.slice(1);
    const dot = rest.indexOf(".");
    return dot < 0 ? all_digits(rest) : all_digits(rest.slice(0, dot)) && all_digits(rest.slice(dot + 1));
}

function is_date(s: string): boolean {
    if (s.length === 8 && all_digits(s)) return s.startsWith("19") || s.startsWith("20");
    for (const sep of ["-", "."]) {
        const parts = s.split(sep);
        if (parts.length !== 3) continue;
        const [x, y, z] = parts;
        if (!all_digits(x) || !all_digits(y) || !all_digits(z) || y.length !== 2) continue;
        if ((x.length === 4 && z.length === 2) || (x.length === 2 && (z.length === 2 || z.length === 4))) return true;
    }
    return false;
}

function is_year(s: string): boolean {
    if (s.length !== 4 || !all_digits(s)) return false;
    const y = Number(s);
    return y >= FIRST_YEAR && y <= LAST_YEAR;
}

const is_note = (lc: string) => is_bit_depth(lc) || is_rate(lc) || is_format(lc) || is_version(lc) || is_date(lc);

function looks_like_code(title: string): boolean {
    if (title.includes("_") || is_run_together(title)) return true;
    return title.split(" ").some((w) => is_note(lower_ascii(w)));
}

const is_opener = (c: string) => c === "(" || c === "[";
const is_closer = (c: string) => c === ")" || c === "]";

interface Token {
    text: string;
    open: string;
    close: string;
    core: string;
    cps: number[];
    removed: boolean;
    revision: boolean;
    replaced: string;
}

function tokens_of(stem: string): Token[] {
    const u = code_points(stem.replaceAll("_", " "));
    const out: Token[] = [];
    let i = 0;
    while (i < u.length) {
        while (i < u.length && is_ws(u[i])) ++i;
        const b = i;
        while (i < u.length && !is_ws(u[i])) ++i;
        if (b === i) break;
        const text = from_code_points(u, b, i);
        let cb = 0, ce = text.length;
        while (cb < ce && is_opener(text[cb])) ++cb;
        while (ce > cb && (is_closer(text[ce - 1]) || text[ce - 1] === ",")) --ce;
        let close = "";
        for (let k = ce; k < text.length; ++k) if (is_closer(text[k])) close += text[k];
        const core = text.slice(cb, ce);
        out.push({ text, open: text.slice(0, cb), close, core, cps: code_points(core), removed: false, revision: false, replaced: "" });
    }
    return out;
}

const KIND_WORDS = KINDS.map((k) => k.words.map(code_points));

function kind_of_word(core: number[]): number {
    for (let k = 0; k < KINDS.length; ++k) {
        for (const w of KIND_WORDS[k]) if (core.length === w.length && word_at(core, 0, w)) return k;
    }
    return -1;
}

function join_tokens(tokens: Token[]): string {
    const pieces: string[] = [];
    for (const t of tokens) {
        if (!t.removed) {
            pieces.push(t.replaced === "" ? t.text : t.open + t.replaced + t.close);
        } else {
            if (t.open !== "") pieces.push(t.open);
            if (t.close !== "") pieces.push(t.close);
        }
    }
    const only = (p: string, f: (c: string) => boolean) => [...p].every(f);
    let out = "";
    for (let i = 0; i < pieces.length; ++i) {
        const glue = i === 0 || only(pieces[i], is_closer) || only(pieces[i - 1], is_opener);
        if (!glue) out += " ";
        out += pieces[i];
    }
    return out;
}

const quoted = (s: string) => `\u201c${s}\u201d`;

const TITLE = 1, ARTIST = 2, LABELS = 4;

interface Noted {
    reason: Reason;
    fields: number;
}

interface FolderArtist {
    artist: string;
    reasons: Reason[];
}

interface Reading {
    usable: boolean;
    title: string;
    artist: string;
    labels: string[];
    unnumbered: string[];
    bogus: string[];
    titleFromTag: boolean;
    tagArtist: string;
    noted: Noted[];
}

class Counted {
    spellings: [string, number][] = [];
    total = 0;
    add(s: string): void {
        ++this.total;
        const found = this.spellings.find((e) => e[0] === s);
        if (found) ++found[1];
        else this.spellings.push([s, 1]);
    }
    most_common(): string {
        let best = 0;
        for (let i = 1; i < this.spellings.length; ++i) {
            const [s, n] = this.spellings[i];
            const [bs, bn] = this.spellings[best];
            if (n > bn || (n === bn && before(s, bs))) best = i;
        }
        return this.spellings[best][0];
    }
}

function trim_slashes(folder: string): string {
    while (folder.length > 1 && folder.endsWith("/")) folder = folder.slice(0, -1);
    return folder;
}

function base_of(folder: string): string {
    folder = trim_slashes(folder);
    const slash = folder.lastIndexOf("/");
    return slash < 0 ? folder : folder.slice(slash + 1);
}

function parent_of(folder: string): string {
    folder = trim_slashes(folder);
    const slash = folder.lastIndexOf("/");
    if (slash < 0) return "";
    return slash === 0 ? "/" : folder.slice(0, slash);
}

function word_keys(s: string): string[] {
    const out: string[] = [];
    let word: number[] = [];
    const u = code_points(s);
    for (let i = 0; i <= u.length; ++i) {
        if (i < u.length && u[i] !== UNDERSCORE && is_word(u[i])) {
            word.push(simple_lower(u[i]));
        } else if (word.length > 0) {
            out.push(from_code_points(word));
            word = [];
        }
    }
    return out;
}

function name_holds(folder_name: string, artist: string): boolean {
    const f = word_keys(folder_name), a = word_keys(artist);
    if (a.length === 0 || a.length > f.length) return false;
    for (let i = 0; i + a.length <= f.length; ++i) if (a.every((w, j) => w === f[i + j])) return true;
    return false;
}

function kind_digits(label: string, k: number): string | null {
    const l = KINDS[k].label;
    return label.startsWith(l) && all_digits(label.slice(l.length)) ? label.slice(l.length) : null;
}

function get<K, V>(m: Map<K, V>, k: K, make: () => V): V {
    let v = m.get(k);
    if (v === undefined) {
        v = make();
        m.set(k, v);
    }
    return v;
}

const song_of = (folder: string, title: string) => `${folder}\u0001${key_of(title)}`;
const revision_key = (title: string, kind: number) => `${key_of(title)}\u0001${kind}`;

interface Highest {
    number: number;
    label: string;
    width: number;
}

class Listing {
    private artists = new Map<string, Map<string, Counted>>();
    private artistRows = new Map<string, number>();
    private songs = new Map<string, Map<string, Counted>>();
    private folderArtists = new Map<string, FolderArtist | null>();
    private spellings = new Map<string, Map<string, Counted>>();
    private highest = new Map<string, Highest>();
    private wanting = new Map<string, number>();

    constructor(private rows: readonly SuggestionRow[], private keepDates: boolean) {}

    run(): (Suggestion | null)[] {
        const readings = this.rows.map((row) => this.read(row));
        this.rows.forEach((row, i) => {
            const r = readings[i];
            const artist = !r.usable ? row.parts.artist : r.artist !== "" ? r.artist : r.tagArtist;
            if (artist === "") return;
            get(get(this.artists, row.folder, () => new Map()), key_of(artist), () => new Counted()).add(artist);
            this.artistRows.set(row.folder, (this.artistRows.get(row.folder) ?? 0) + 1);
            const song = get(this.songs, song_of(row.folder, r.usable ? r.title : row.parts.title), () => new Map());
            get(song, key_of(artist), () => new Counted()).add(artist);
        });
        this.rows.forEach((row, i) => this.place_artist(row, readings[i]));
        this.rows.forEach((row, i) => {
            const t = readings[i].usable ? readings[i].title : row.parts.title;
            const folder = get(this.spellings, row.folder, () => new Map());
            get(folder, key_of(t), () => new Counted()).add(t);
            const tag_title = _tag(row.tags, "title");
            if (tag_title !== "") get(folder, key_of(tag_title), () => new Counted()).add(tag_title);
        });
        this.rows.forEach((row, i) => this.respell(row, readings[i]));
        this.count_revisions(readings);
        return this.rows.map((row, i) => this.finish(row, readings[i]));
    }

    private folder_artist(folder: string): FolderArtist | null {
        const cached = this.folderArtists.get(folder);
        if (cached !== undefined) return cached;
        let found: FolderArtist | null = null;
        let f = folder;
        for (;;) {
            if ((this.artistRows.get(f) ?? 0) > 0) {
                found = this.agreed(f, f === folder);
                break;
            }
            const up = parent_of(f);
            if (up === "" || up === f) break;
            f = up;
        }
        this.folderArtists.set(folder, found);
        return found;
    }

    private agreed(folder: string, own: boolean): FolderArtist | null {
        const counts = this.artists.get(folder) ?? new Map<string, Counted>();
        let top: Counted | null = null;
        for (const counted of counts.values()) if (!top || counted.total > top.total) top = counted;
        const with_artist = this.artistRows.get(folder) ?? 0;
        if (!top || top.total < ARTIST_SHARE * with_artist) return null;
        const artist = top.most_common();
        const folder_name = base_of(folder);
        const named = name_holds(folder_name, artist);
        if (top.total < MIN_ARTIST_FILES_NAMED || (!named && top.total < MIN_ARTIST_FILES)) return null;
        const n = `${top.total}${top.total === 1 ? " file of " : " files of "}`;
        const reasons: Reason[] = [{ code: "folderArtist", text: `${n}${own ? "this folder" : folder_name} by ${artist}` }];
        if (top.total < MIN_ARTIST_FILES) reasons.push({ code: "folderName", text: `the folder's name, ${folder_name}` });
        return { artist, reasons };
    }

    private read(row: SuggestionRow): Reading {
        const r: Reading = {
            usable: false, title: "", artist: "", labels: [], unnumbered: ["", "", ""], bogus: ["", "", ""],
            titleFromTag: false, tagArtist: "", noted: [],
        };
        const [stem] = split_ext(row.name);
        const tokens = tokens_of(stem);
        const underscored = stem.includes("_");
        let code = underscored;
        let date_text = "";
        const numbered = [false, false, false], needs = [false, false, false];

        for (const label of row.parts.tags) {
            let k = -1;
            for (let i = 0; i < KINDS.length; ++i) if (kind_digits(label, i) !== null) k = i;
            if (k < 0) continue;
            numbered[k] = true;
            const digits = label.slice(KINDS[k].label.length);
            for (let i = 0; i < tokens.length; ++i) {
                let number_token = i;
                let after = "";
                let found = false;
                for (const w of KIND_WORDS[k]) {
                    if (!word_at(tokens[i].cps, 0, w)) continue;
                    let rest = tokens[i].cps.slice(w.length);
                    let num: string;
                    if (rest.length === 0) {
                        if (i + 1 >= tokens.length) continue;
                        number_token = i + 1;
                        num = tokens[i + 1].core;
                    } else {
                        while (rest.length > 0 && (rest[0] === 0x2e || is_dash(rest[0]))) rest = rest.slice(1);
                        num = from_code_points(rest);
                    }
                    if (num !== "" && (num[0] === "v" || num[0] === "V")) num = num.slice(1);
                    if (!num.startsWith(digits) || (num.length > digits.length && /[0-9]/.test(num[digits.length])))
                        continue;
                    after = lower_ascii(num.slice(digits.length));
                    found = true;
                    break;
                }
                if (!found) continue;
                for (let j = i; j <= number_token; ++j) tokens[j].revision = true;
                const whole = digits + after;
                const continues = after.length >= 2 && (after[0] === "-" || after[0] === ".") && /[0-9]/.test(after[1]);
                let what = "";
                if (continues && is_date(whole)) what = "a date";
                else if (continues && is_format(whole)) what = "a format";
                else if (after === "" && is_year(digits)) what = "a year";
                if (what !== "") {
                    code = true;
                    numbered[k] = false;
                    needs[k] = true;
                    r.bogus[k] = `${quoted(whole)} is ${what}, not a ${KINDS[k].label} number`;
                    const keep = this.keepDates && what !== "a format";
                    if (what !== "a format" && date_text === "") date_text = whole;
                    for (let j = i; j <= number_token; ++j) tokens[j].removed = true;
                    if (keep) {
                        tokens[number_token].removed = false;
                        tokens[number_token].replaced = whole;
                    }
                }
                break;
            }
        }

        for (let i = 0; i < tokens.length; ++i) {
            const t = tokens[i];
            if (t.removed || t.revision) continue;
            const k = kind_of_word(t.cps);
            if (k < 0 || numbered[k] || needs[k]) continue;
            const prev = i > 0 && !tokens[i - 1].removed ? tokens[i - 1] : null;
            if (prev && MIX_STYLE_WORDS.includes(lower_ascii(prev.core))) continue;
            t.removed = true;
            needs[k] = true;
            r.unnumbered[k] = t.core;
            if (prev && !prev.revision && lower_ascii(prev.core) === "final") {
                prev.removed = true;
                r.unnumbered[k] = `${prev.core} ${t.core}`;
            }
        }

        const notes: string[] = [];
        let trailing = true;
        for (let i = tokens.length - 1; i >= 0; --i) {
            const t = tokens[i];
            if (t.removed || t.revision) continue;
            const lc = lower_ascii(t.core);
            if (is_note(lc)) {
                code = true;
                if (is_date(lc)) {
                    if (date_text === "") date_text = t.core;
                    if (this.keepDates) continue;
                }
                t.removed = true;
                notes.unshift(t.core);
            } else if (TECH_WORDS.includes(lc) && (underscored || trailing)) {
                code = true;
                t.removed = true;
                notes.unshift(t.core);
            } else if (kind_of_word(t.cps) < 0) {
                trailing = false;
                if (is_run_together(t.core)) code = true;
            }
        }

        if (tokens.length > 1 && tokens[0].open === "" && all_digits(tokens[0].core) && tokens[0].core.length <= 2)
            code = true;

        const removed_any = tokens.some((t) => t.removed || t.replaced !== "");
        const p = removed_any ? parse(join_tokens(tokens) + ".wav") : parse(row.name);
        r.labels = p.tags;
        r.title = p.title;
        r.artist = p.artist;

        if (r.title === "" && r.artist !== "" && (removed_any || p.tags.length > 0)) {
            r.noted.push({
                reason: { code: "nameArtistIsTitle", text: `${quoted(r.artist)} is the title: only notes follow the dash` },
                fields: TITLE | ARTIST,
            });
            r.title = r.artist;
            r.artist = "";
        }
        const tag_title = _tag(row.tags, "title");
        if (tag_title !== "") {
            const same = key_of(tag_title) === key_of(r.title);
            if (r.title === "" || (same && tag_title !== r.title) || (!same && code && !looks_like_code(tag_title))) {
                r.title = tag_title;
                r.noted.push({ reason: { code: "titleTag", text: "the title tag" }, fields: TITLE });
            }
            r.titleFromTag = same || r.title === tag_title;
        }
        if (r.title === "") r.title = date_text;
        if (r.title === "") return r;
        if (notes.length > 0 && !r.titleFromTag) {
            const list = notes.map(quoted).join(", ");
            const what = notes.length === 1 ? ": a technical note" : ": technical notes";
            r.noted.push({ reason: { code: "technical", text: `${list}${what}, not the title` }, fields: TITLE });
        }
        r.tagArtist = _tag(row.tags, "artist", "album_artist");
        r.usable = true;
        return r;
    }

    private place_artist(row: SuggestionRow, r: Reading): void {
        if (!r.usable || r.artist !== "") return;
        const fa = this.folder_artist(row.folder);
        const known: [string, Reason[]][] = [];
        if (r.tagArtist !== "") known.push([r.tagArtist, [{ code: "artistTag", text: "the artist tag" }]]);
        const song = this.songs.get(song_of(row.folder, r.title));
        if (song && song.size === 1) {
            const c = [...song.values()][0];
            const n = `${c.total}${c.total === 1 ? " other file" : " other files"}`;
            known.push([c.most_common(), [{ code: "songArtist", text: `${n} of this song by ${c.most_common()}` }]]);
        }
        if (fa) known.push([fa.artist, fa.reasons]);
        for (const [artist, reasons] of known) {
            const words = r.title.split(" ");
            const n = spaces_in(artist) + 1;
            if (words.length <= n) continue;
            const head = words.slice(0, n).join(" ");
            if (key_of(head) !== key_of(artist) || key_of(head) === "") continue;
            r.artist = artist;
            r.title = r.title.slice(head.length + 1);
            r.noted.push({ reason: { code: "artistInName", text: `the name begins with the artist, ${artist}` }, fields: TITLE | ARTIST });
            for (const reason of reasons) r.noted.push({ reason, fields: ARTIST });
            break;
        }
        if (r.artist === "" && known.length > 0) {
            r.artist = known[0][0];
            for (const reason of known[0][1]) r.noted.push({ reason, fields: ARTIST });
        }
    }

    private respell(row: SuggestionRow, r: Reading): void {
        if (!r.usable || r.titleFromTag) return;
        const counted = this.spellings.get(row.folder)?.get(key_of(r.title));
        if (!counted) return;
        const own_spaces = spaces_in(r.title);
        const own_upper = has_upper(r.title);
        const rank = (c: [string, number]) => [spaces_in(c[0]), has_upper(c[0]) ? 1 : 0, c[1]];
        const compare = (a: number[], b: number[]) => {
            for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return a[i] - b[i];
            return 0;
        };
        let best: [string, number] | null = null;
        let tied = false;
        for (const c of counted.spellings) {
            const sp = spaces_in(c[0]);
            const better = sp > own_spaces || (sp === own_spaces && !own_upper && has_upper(c[0]));
            if (!better) continue;
            const cmp = best ? compare(rank(c), rank(best)) : 1;
            if (cmp > 0) {
                best = c;
                tied = false;
            } else if (cmp === 0) {
                tied = true;
            }
        }
        if (!best || tied) return;
        r.title = best[0];
        r.noted.push({ reason: { code: "spelling", text: `${quoted(r.title)}, as this folder writes it` }, fields: TITLE });
    }

    private count_revisions(readings: Reading[]): void {
        this.rows.forEach((row, i) => {
            const r = readings[i];
            const title = r.usable ? r.title : row.parts.title;
            for (const label of r.usable ? r.labels : row.parts.tags) {
                for (let k = 0; k < KINDS.length; ++k) {
                    const digits = kind_digits(label, k);
                    if (digits === null || digits.length > 9) continue;
                    const key = revision_key(title, k);
                    const h = this.highest.get(key);
                    const n = Number(digits);
                    if (!h || n > h.number) this.highest.set(key, { number: n, label, width: digits.length });
                }
            }
            if (!r.usable) return;
            for (let k = 0; k < KINDS.length; ++k) {
                if (r.unnumbered[k] === "" && r.bogus[k] === "") continue;
                const key = revision_key(r.title, k);
                this.wanting.set(key, (this.wanting.get(key) ?? 0) + 1);
            }
        });
    }

    private finish(row: SuggestionRow, r: Reading): Suggestion | null {
        if (!r.usable) return null;
        const labels: string[] = [];
        const revisions: Noted[] = [];
        for (let k = 0; k < KINDS.length; ++k) {
            for (const l of r.labels) if (l.startsWith(KINDS[k].label)) labels.push(l);
            if (r.unnumbered[k] === "" && r.bogus[k] === "") continue;
            const key = revision_key(r.title, k);
            if ((this.wanting.get(key) ?? 0) > 1) return null; // which of them is the later one?
            const h = this.highest.get(key);
            let number = String(h ? h.number + 1 : 1);
            if (h && number.length < h.width) number = number.padStart(h.width, "0");
            labels.push(KINDS[k].label + number);
            const which = h ? `the next after ${h.label}` : "the first";
            if (r.bogus[k] !== "") revisions.push({ reason: { code: "revisionDate", text: `${r.bogus[k]}: ${which}` }, fields: TITLE | LABELS });
            else revisions.push({ reason: { code: "revision", text: `${r.unnumbered[k]} with no number: ${which}` }, fields: TITLE | LABELS });
        }
        const parts: NameParts = {
            ext: row.parts.ext, artist: r.artist, title: r.title, artistMissing: r.artist === "", titleMissing: false, tags: labels,
        };
        const same_labels = labels.length === row.parts.tags.length && labels.every((l, i) => l === row.parts.tags[i]);
        const changed = (parts.title !== row.parts.title ? TITLE : 0) | (parts.artist !== row.parts.artist ? ARTIST : 0) |
            (same_labels ? 0 : LABELS);
        if (!changed) return null;
        // An edit can replace an artist but not take it away (an empty one reads "as the rules say").
        if (parts.artist === "" && row.parts.artist !== "") return null;
        const noted = [...r.noted, ...revisions];
        const reasons: Reason[] = [];
        const has = (x: Reason) => reasons.some((y) => y.code === x.code && y.text === x.text);
        for (const field of [TITLE, ARTIST, LABELS]) {
            for (const n of noted) {
                const group = n.fields & LABELS ? LABELS : n.fields & -n.fields;
                if (group === field && n.fields & changed && !has(n.reason)) reasons.push(n.reason);
            }
        }
        let reasoned = 0;
        for (const n of noted) if (has(n.reason)) reasoned |= n.fields;
        if ((changed & reasoned) !== changed) return null; // every change needs a reason the page can show
        return { parts, reasons };
    }
}

export function suggest(rows: readonly SuggestionRow[], options: SuggestOptions = {}): (Suggestion | null)[] {
    return new Listing(rows, options.keepDates ?? false).run();
}
