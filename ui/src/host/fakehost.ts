// A stand-in for the program, loaded only with ?fakehost: it answers the program's calls with canned
// data, lists dropped files as the window would, and plays a batch with progress, results and a summary.
// It keeps its settings in the tab's session storage, so they outlive a reload as the program's outlive
// a restart.
//
// Query options:  engine=missing   engine() answers { ok: false, error }
//                 cores=N          cores() answers N (default 8); a batch started with jobs plays that
//                                  many files at once, taking turns
//                 files=N          pick_files() answers N generated entries instead of the canned ones
//                 folder=N         pick_folder() answers N generated entries instead of the canned ones
//                 folder=nightjar  pick_folder() answers a project folder with tags, where names are
//                                  suggested
//                 tick=MS          time between two steps of a batch (default 60)
//                 pick=MS          time pick_files() and a drop take to answer (default 400)
//                 pick=hold        they answer only when window.fakeHost.release() is called
//                 read=N           files a live listing reads in one step (default 500)
//                 readtick=MS      time between two steps (default 100): read=4 reads 2,000 files in
//                                  50 s; read=37&readtick=600000 holds at "Reading 37 of 2,000…"
//                 stall=K          a batch holds after its first K steps, until it is stopped
//                 reveal=yes       reveal() answers true (default false, as off macOS)
//                 log=no           show_log() answers false
//                 measure=MS       time measure() takes to answer with figures (default 300); measure=hold
//                                  never answers ("measuring…" stays)
// Figures by name: masters peak at -0.3 dBTP (their MP3s at +0.6, sent after their conversion), demos at
// -3.1, everything else at -1.4; corrupt files cannot be measured.
//                 outdir=PATH      the folder pick_output_folder() answers (default
//                                  /home/ada/Music/Exports); outdir=none: the dialog is dismissed
//                 watchdir=PATH    the folder pick_watch_folder() answers (default /home/ada/Music/Bounces);
//                                  watchdir=none: dismissed; a path holding "missing" cannot be watched
//                 bounces=N        a watch started gets N files, one every 12 steps (default 0)
//                 offer=N          a watch started offers N files that arrived while it was off; taken
//                                  (watch_offered), each becomes a row
//                 skipped=N        "Convert what is there now" skips N files converted before (default 0)
//                 limit=N          a watch started says N of its folders are left out by the limit of watches
// A watch plays what the program's does: window.fakeHost.bounce(name) makes a file arrive in the watched
// folder (its row, progress and result follow, a step apart), bounce(name, id) brings row id's bounce
// again, unplug() takes the folder away, and "Convert what is there now" brings "Band - Old Take demo2.wav".
// Like the program, it lists live when the page asks (pick_files({live: true}), live_drops()): listings
// one after another, rows in steps (read=N, readtick=MS), cancel_listing stops one.
// undo_batch takes the last batch back: its renamed files are restored, its results moved to the trash,
// except the result of "Velvet Static", which a player changed since (left alone); the batch is then
// "undone in part", and stays so. batches() lists the batches played in this tab and, unless kept=none,
// four of earlier runs (one undone, one undone in part, a watch of the Bounces folder, whose undo a
// running watch there refuses, and one that converted the first canned file under the id this tab gives
// it), and says two more are no longer kept; undo_batch(id) and drop_batch(id)
// act on any of them. window.fakeHost.undo_elsewhere() undoes the newest batch as velmora-cli would and
// tells the page (App.batchUndone) when the batch is one of this tab's.
// A batch's results are named as the program names them (numbered where a name is taken already, in this
// tab) and results() tells them.
// Every listed file plays: its token is a generated two-second tone (a WAV in a blob
// URL, window.velmoraMedia being ""), lower for "demo" files; a converted file's MP3 (play_result) is
// another tone.
// Every file listed has an identity, as the program's; window.fakeHost.touch(path) writes a file again, so
// that it comes with another one.
// window.fakeHost.calls records every call with its arguments, for tests.

import { clean_edit, edited_parts } from "../edits/edits";
import { on_waveform_click, set_playhead } from "../list/waveform";
import { fit_name, resolve } from "../naming/rules";
import { will_rename } from "../shell/words";
import type {
    BatchItem,
    BatchResult,
    Bridge,
    Envelope,
    FileEntry,
    KeptBatch,
    Loudness,
    OutputMode,
    PageSettings,
    PickOptions,
    PickResult,
    StartOptions,
    UndoReport,
    UndoRow,
    WatchOptions,
} from "./types";

// An envelope as the program sends it, made up from a name: a moment of silence, a body of sound whose
// level wanders (its loudest near `peak` of full scale), a fade and silence at the end. Above 0.891
// (−1 dB) a column is marked hot; at 1 (a result made louder) full scale.
export function fake_envelope(name: string, peak: number): Envelope {
    const columns = 320;
    let seed = 7;
    for (let i = 0; i < name.length; ++i) seed = (seed * 31 + name.charCodeAt(i)) >>> 0;
    const random = () => {
        seed = (seed * 1_103_515_245 + 12_345) >>> 0;
        return seed / 2 ** 32;
    };
    const lead = 4 + Math.floor(random() * 12);
    const tail = 6 + Math.floor(random() * 20);
    const waves = 2 + Math.floor(random() * 3);
    const min = new Uint8Array(columns);
    const max = new Uint8Array(columns);
    const hot = new Uint8Array(Math.ceil(columns / 4));
    for (let i = 0; i < columns; ++i) {
        let level = 0;
        if (i >= lead && i < columns - tail) {
            const swell = 0.6 + 0.4 * Math.sin((i / columns) * Math.PI * waves);
            const fade = Math.min(1, (columns - tail - i) / 24, (i - lead + 1) / 3);
            level = Math.min(1, peak * swell * fade * (0.8 + 0.2 * random()));
        }
        const hi = Math.round(level * 127);
        const lo = -Math.round(level * (0.9 + 0.1 * random()) * 127);
        max[i] = hi & 0xff;
        min[i] = lo & 0xff;
        const marks = (level > 0.891 ? 1 : 0) | (level >= 1 ? 2 : 0);
        hot[i >> 2] |= marks << (2 * (i & 3));
    }
    const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
    return { columns, min: b64(min), max: b64(max), hot: b64(hot) };
}

const ENGINE_MISSING =
    "ffmpeg with MP3 (LAME) support not found; found without MP3 support: /usr/bin/ffmpeg (no libmp3lame). " +
    "Install it with: sudo apt install ffmpeg";
const CANNOT_DECODE = "Not an audio file or damaged (ffmpeg: Invalid data found when processing input)";
const DIR = "/home/ada/Music/Sessions";
const EXPORTS = "/home/ada/Music/Exports";
const BOUNCES = "/home/ada/Music/Bounces";
const SETTINGS_KEY = "velmora-fakehost-settings";

// Names that show the naming rules at work, with their sizes and lengths; "corrupt" and "missing" ones
// fail when played, and the corrupt one's length could not be read. (A file named with "damaged cover",
// added by a test, is converted with the note the program sends when it leaves a cover out.)
const CANNED: [string, number, number | null][] = [
    ["Nightfall - Glass Harbour (mix3).wav", 48_213_504, 273],
    ["Артист — Песня (микс2).flac", 27_901_220, 158],
    ["Velvet Static - Low Tide demo 2 mstr v1.aiff", 61_440_000, 348],
    ["track 07 master2.mp3", 9_412_110, 235],
    [
        "The Long Name Orchestra featuring Everyone We Know - An Extremely Long Title That Will Not Fit (Extended Club Version) mix12.wav",
        88_001_337,
        501,
    ],
    ["corrupt take.wav", 1_024, null],
    ["DEMO1.m4a", 5_320_777, 31],
    ["Kettle – Morning Run mix2.mp3", 7_700_100, 192],
    ["Bad\udcffName - Bytes.ogg", 3_145_728, 88],
    ["missing stem mix4.wav", 12_000_000, 68],
];

// What "Add folder…" finds: one MP3 that already bears its name.
const FOLDER: [string, number, number | null][] = [
    ["Kettle—Morning Run (mix2).mp3", 7_700_100, 192],
    ["Kettle - Evening Run mix1.wav", 30_100_000, 171],
    ["Kettle - Night Run demo3.flac", 21_000_000, 203],
];

// A WAV file of a sine of `hz`, 8 kHz mono 16-bit, `seconds` long.
function wav_tone(hz: number, seconds: number): ArrayBuffer {
    const rate = 8000;
    const n = rate * seconds;
    const buf = new ArrayBuffer(44 + n * 2);
    const v = new DataView(buf);
    const text = (at: number, s: string) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
    text(0, "RIFF");
    v.setUint32(4, 36 + n * 2, true);
    text(8, "WAVEfmt ");
    v.setUint32(16, 16, true);
    v.setUint16(20, 1, true);
    v.setUint16(22, 1, true);
    v.setUint32(24, rate, true);
    v.setUint32(28, rate * 2, true);
    v.setUint16(32, 2, true);
    v.setUint16(34, 16, true);
    text(36, "data");
    v.setUint32(40, n * 2, true);
    for (let i = 0; i < n; ++i) v.setInt16(44 + i * 2, Math.round(8000 * Math.sin((2 * Math.PI * hz * i) / rate)), true);
    return buf;
}

// What "Add folder…" finds with folder=nightjar: a project folder as musicians write one, with tags, where
// the page suggests better names (title tags over codes, the folder's artist, revisions without numbers)
// and the two artists of their own that an artist for all rows must keep.
const NIGHTJAR: [string, number, number | null, [string, string][]][] = [
    ["GH_master_16bit_44k.wav", 52_000_000, 281, [["title", "Glass Harbour"]]],
    ["paper moon demo 2.ogg", 4_100_000, 190, [["title", "Paper Moon"], ["artist", "Nightjar"]]],
    ["Nightjar_GlassHarbour_Mix5.wav", 48_000_000, 276, []],
    ["Nightjar - Glass Harbour (mix4).wav", 47_900_000, 275, []],
    ["hollow road - master 1 (24bit).aif", 61_000_000, 233, []],
    ["Nightjar - Hollow Road (mix2).wav", 40_000_000, 230, []],
    ["Lanterns mix1.wav", 33_000_000, 201, [["artist", "Nightjar"]]],
    ["Lanterns mix2.wav", 33_100_000, 202, [["artist", "Nightjar"]]],
    ["Lanterns MASTER.wav", 33_200_000, 203, [["artist", "Nightjar"]]],
    ["Tidewater mix3.wav", 29_000_000, 180, [["artist", "Nightjar"]]],
    ["Tidewater final master.wav", 29_100_000, 181, [["artist", "Nightjar"]]],
    ["old demo 2009.wav", 12_000_000, 95, []],
    ["Kalinka - Birch Song mix1.wav", 30_000_000, 188, []],
    ["Sévérine - Sel demo2.flac", 21_000_000, 160, []],
    ["Nightjar\u2014Paper Moon (mix1).mp3", 7_500_000, 190, []],
];

function generated(n: number, dir: string, make: (name: string, size: number, d: number | null, dir: string) => FileEntry) {
    const out: FileEntry[] = [];
    for (let i = 1; i <= n; ++i) {
        const kind = i % 7 === 0 ? `master${i % 4}` : i % 3 === 0 ? `demo${i % 9}` : `mix${i % 12}`;
        const ext = i % 5 === 0 ? "mp3" : i % 4 === 0 ? "flac" : "wav";
        out.push(make(`Artist ${i} - Title number ${i} ${kind}.${ext}`, 1_000_000 + i * 7919, 60 + (i % 240), dir));
    }
    return out;
}

type Outcome = "converted" | "renamed" | "failed";

// A file a batch converted or renamed: its item, source, result, and whether an undo took it back.
interface Done {
    id: number;
    path: string;
    result: string;
    outcome: Outcome;
    undone: boolean;
}

// A kept batch as the program's journal holds it.
type Kept = Omit<KeptBatch, "thisRun"> & { done: Done[]; this_run: boolean };

// Batches of earlier runs, oldest first: one undone, one of the canned files, a watch of the Bounces
// folder, one undone in part (one result the trash refused).
function earlier_batches(): Kept[] {
    const of = (folder: string, names: [string, Outcome][], first: number, undone: number): Done[] =>
        names.map(([name, outcome], i) => {
            const stem = fit_name(resolve(name));
            const result = outcome === "renamed" ? `${folder}/${stem}.mp3` : `${folder}/MP3/${stem}.mp3`;
            return { id: first + i, path: `${folder}/${name}`, result, outcome, undone: i < undone };
        });
    const kept = (k: Partial<Kept> & Pick<Kept, "id" | "kind" | "started" | "folder" | "done">): Kept => {
        const renamed = k.done.filter((d) => d.outcome === "renamed").length;
        return {
            files: k.done.length,
            renamed,
            converted: k.done.length - renamed,
            ended: true,
            running: false,
            state: "can be undone",
            undone: false,
            restored: 0,
            trashed: 0,
            left: 0,
            problem: null,
            this_run: false,
            ...k,
        };
    };
    const old_mixes = "/home/ada/Music/Old Mixes";
    const live = `${DIR}/Live`;
    return [
        kept({
            id: "20250301-081000-000",
            kind: "batch",
            started: "2025-03-01T09:10:00+01:00",
            folder: old_mixes,
            done: of(old_mixes, [["Band - Early mix1.mp3", "renamed"], ["Band - Early mix2.mp3", "renamed"]], 901, 2),
            state: "undone",
            undone: true,
            restored: 2,
        }),
        // The same first file as the canned ones, with the same id, converted by an earlier run.
        kept({
            id: "20250304-152000-000",
            kind: "batch",
            started: "2025-03-04T16:20:00+01:00",
            folder: DIR,
            done: of(DIR, [[CANNED[0][0], "converted"]], 1, 0),
        }),
        kept({
            id: "20250305-090000-000",
            kind: "watch",
            started: "2025-03-05T10:00:00+01:00",
            folder: BOUNCES,
            done: of(BOUNCES, [["Band - Take 1 mix1.wav", "converted"], ["Band - Take 2 mix1.wav", "converted"]], 911, 0),
        }),
        kept({
            id: "20250306-101500-000",
            kind: "batch",
            started: "2025-03-06T11:15:00+01:00",
            folder: live,
            done: of(
                live,
                [
                    ["Band - Opener live.wav", "converted"],
                    ["Band - Ballad live.wav", "converted"],
                    ["Band - Encore live.mp3", "renamed"],
                    ["Band - Closer live.wav", "converted"],
                ],
                921,
                3,
            ),
            state: "undone in part",
            restored: 1,
            trashed: 2,
            left: 1,
        }),
    ];
}

// The program's words for now: local time with its offset ("2025-03-07T15:15:02+01:00").
function local_time(t: Date): string {
    const two = (n: number) => String(Math.abs(n)).padStart(2, "0");
    const offset = -t.getTimezoneOffset();
    const zone = `${offset < 0 ? "-" : "+"}${two(Math.trunc(offset / 60))}:${two(offset % 60)}`;
    return (
        `${t.getFullYear()}-${two(t.getMonth() + 1)}-${two(t.getDate())}T${two(t.getHours())}:${two(t.getMinutes())}:` +
        `${two(t.getSeconds())}${zone}`
    );
}

export interface FakeHost {
    calls: { op: string; args: unknown[] }[];
    bridge: Bridge;
    // With pick=hold: answers the listings held so far, oldest first, and says how many there were.
    release(): number;
    // The watched folder: a file arrives in it (false when no watch runs), or, with `again`, the bounce of
    // that row once more (written again, or renamed to `name`); the folder goes away.
    bounce(name?: string, again?: number): boolean;
    unplug(): void;
    // The newest kept batch undone as velmora-cli undoes it; its report (null when refused).
    undo_elsewhere(): Promise<UndoReport | null>;
    // The waveforms' side that playback uses (list/waveform.ts), for tests to play the player's part.
    waveform: { set_playhead: typeof set_playhead; on_click: typeof on_waveform_click };
    // The token a file of this name would be listed with.
    token_for(name: string): string;
    // The file at `path` is written again: listed from now on, it is another file (another identity).
    touch(path: string): void;
}

declare global {
    interface Window {
        fakeHost?: FakeHost;
    }
}

export function install(params: URLSearchParams): FakeHost {
    const tick = Number(params.get("tick") ?? 60);
    const hold = params.get("pick") === "hold";
    const pick_ms = Number(params.get("pick") ?? 400);
    const files = params.has("files") ? Number(params.get("files")) : -1;
    const stall = params.has("stall") ? Number(params.get("stall")) : Infinity;
    const folder_files = params.has("folder") ? Number(params.get("folder")) : -1;
    const cores = Number(params.get("cores") ?? 8);
    const per_step = Math.max(1, Number(params.get("read") ?? 500));
    const read_tick = Number(params.get("readtick") ?? 100);
    const calls: FakeHost["calls"] = [];
    const held: (() => void)[] = [];
    let playing: { timer: number; stopped: boolean } | null = null;
    // The batches kept, oldest first; the last one played in this tab.
    const kept: Kept[] = params.get("kept") === "none" ? [] : earlier_batches();
    let last_batch: Kept | null = null;
    let results: BatchResult[] = [];
    const taken = new Set<string>(); // the results written in this tab, which later ones never replace

    const later = <T>(value: T, ms = 30) => new Promise<T>((ok) => setTimeout(() => ok(value), ms));
    // A batch played now: its journal's id (its start in UTC, to the millisecond, never twice the same).
    let last_id = 0;
    const new_batch = (first: string): Kept => {
        const now = Math.max(Date.now(), last_id + 1);
        last_id = now;
        const iso = new Date(now).toISOString();
        const id = `${iso.slice(0, 10).replaceAll("-", "")}-${iso.slice(11, 19).replaceAll(":", "")}-${iso.slice(20, 23)}`;
        const folder = first.slice(0, Math.max(0, first.lastIndexOf("/"))) || "/";
        return {
            id,
            kind: "batch",
            started: local_time(new Date(now)),
            folder,
            files: 0,
            renamed: 0,
            converted: 0,
            ended: false,
            running: true,
            state: "can be undone",
            undone: false,
            restored: 0,
            trashed: 0,
            left: 0,
            problem: null,
            done: [],
            this_run: true,
        };
    };
    const measure_ms = params.get("measure") === "hold" ? -1 : Number(params.get("measure") ?? 300);
    // "envelopes=none": the figures come without their envelopes (no waveforms drawn; the benchmark's
    // page without them).
    const envelopes = params.get("envelopes") !== "none";
    // A file's figures, by its name; null: it cannot be measured. Each comes with an envelope made from
    // its name (fake_envelope), unless envelopes=none.
    const figures_of = (name: string): Loudness | null => {
        const figures = measured_as(name);
        if (figures && !envelopes) delete figures.envelope;
        return figures;
    };
    const measured_as = (name: string): Loudness | null => {
        if (name.includes("corrupt") || name.includes("missing")) return null;
        if (/master|mstr/i.test(name)) return { integrated: -9.8, range: 4.2, samplePeak: -0.6, truePeak: -0.3, envelope: fake_envelope(name, 0.97) };
        if (/quiet/i.test(name)) return { integrated: -34.2, range: 3.0, samplePeak: -19.5, truePeak: -19.2, envelope: fake_envelope(name, 0.1) };
        if (/demo/i.test(name)) return { integrated: -14.2, range: 7.5, samplePeak: -3.4, truePeak: -3.1, envelope: fake_envelope(name, 0.55) };
        return { integrated: -11.6, range: 5.1, samplePeak: -1.7, truePeak: -1.4, envelope: fake_envelope(name, 0.8) };
    };
    const base_of = (path: string) => path.slice(path.lastIndexOf("/") + 1);
    // What the rows play: tones of two seconds, made once.
    const tones = new Map<number, string>();
    const tone = (hz: number): string => {
        let url = tones.get(hz);
        if (!url) {
            url = URL.createObjectURL(new Blob([wav_tone(hz, 2)], { type: "audio/wav" }));
            tones.set(hz, url);
        }
        return url;
    };
    const token_for = (name: string) => tone(/demo/i.test(name) ? 330 : 440);
    window.velmoraMedia = "";
    // Files written again since they were first listed (touch()), with how often.
    const written = new Map<string, number>();
    // An entry as the program lists it; its identity changes when the file is written again.
    const entry = (name: string, size: number, duration: number | null, dir = DIR, tags: [string, string][] = []): FileEntry => ({
        name,
        path: `${dir}/${name}`,
        size,
        parts: resolve(name, tags),
        duration,
        token: token_for(name),
        identity: `fake:${dir}/${name}:${size}:${written.get(`${dir}/${name}`) ?? 0}`,
        tags,
    });
    const touch = (path: string) => void written.set(path, (written.get(path) ?? 0) + 1);
    const app = () => window.App!;
    // A listing's answer, after pick_ms or, held, once a test lets it go: a test can then see the page
    // while it waits, however slowly the browser runs.
    const answer = (send: () => void) => {
        if (hold) held.push(send);
        else setTimeout(send, pick_ms);
    };
    const release = () => {
        const due = held.splice(0);
        for (const send of due) send();
        return due.length;
    };

    // Live listings: one at a time, in the order begun, as the program reads them.
    let live_drops = false;
    let next_listing = 1;
    let listing_queue = Promise.resolve();
    const listings = new Map<number, { stopped: boolean; wake: () => void }>();

    // `ready`: when the reading may begin (a drop's listing shows at once, its reading takes pick=MS).
    function list_live(entries: FileEntry[], source: "drop" | "pick", ready = Promise.resolve()): number {
        const id = next_listing++;
        const run = { stopped: false, wake: () => {} };
        listings.set(id, run);
        // A step's wait, cut short by a cancel.
        const pause = (ms: number) =>
            new Promise<void>((ok) => {
                const timer = setTimeout(ok, ms);
                run.wake = () => {
                    clearTimeout(timer);
                    ok();
                };
            });
        app().listingStarted(id, source);
        listing_queue = listing_queue.then(async () => {
            let read = 0;
            let walked = false;
            await ready;
            if (!run.stopped) await pause(30); // the folders' walk
            if (!run.stopped) {
                walked = true;
                app().listingRows(id, [], 0, entries.length);
            }
            while (!run.stopped && read < entries.length) {
                const chunk = entries.slice(read, read + per_step);
                read += chunk.length;
                app().listingRows(id, chunk, read, entries.length);
                if (read < entries.length) await pause(read_tick);
            }
            listings.delete(id);
            app().listingDone(id, { read, total: walked ? entries.length : null, stopped: run.stopped, error: null });
        });
        return id;
    }

    // A dialog's answer: the whole list, or, for a page that watches, the live listing's id.
    function picked(entries: FileEntry[], options: PickOptions | undefined): Promise<PickResult> {
        return new Promise<PickResult>((ok) =>
            answer(() => ok(options?.live ? list_live(entries, "pick") : entries)),
        );
    }

    // Takes back what is left of `batch`: renamed MP3s get their old names, results go to the trash, but
    // for the one a player changed since. Rejected as the program refuses.
    function undo(batch: Kept): Promise<UndoReport> {
        if (batch.running) return Promise.reject(new Error("This batch is still running: stop it before undoing it"));
        if (watch && (batch.folder === watch.folder || batch.folder.startsWith(`${watch.folder}/`))) {
            return Promise.reject(new Error(`Stop the watch on ${watch.folder} first`));
        }
        const report = (rows: UndoRow[], already = false): UndoReport => {
            const count = (o: string) => rows.filter((r) => r.outcome === o).length;
            const [restored, trashed, left] = [count("restored"), count("trashed"), count("changed")];
            const bits = [
                restored ? `${restored} restored` : "",
                trashed ? `${trashed} moved to the trash` : "",
                left ? `${left} left alone` : "",
            ].filter((b) => b);
            const joined = bits.length > 1 ? `${bits.slice(0, -1).join(", ")} and ${bits[bits.length - 1]}` : bits.join("");
            const summary = already
                ? "This batch was undone already."
                : rows.length === 0
                  ? "Nothing to undo: the batch changed no files."
                  : `${left ? "Undone in part" : "Undone"}: ${joined}.`;
            return { id: batch.id, started: batch.started, already, rows, restored, trashed, left, summary };
        };
        if (batch.state === "undone") return later(report([], true));
        const rows: UndoRow[] = [];
        for (const d of [...batch.done].reverse()) {
            if (d.undone) continue;
            if (d.outcome === "renamed") {
                rows.push({ step: "rename", item: d.id, path: d.result, to: d.path, outcome: "restored", text: "restored" });
            } else if (d.path.includes("Velvet Static")) {
                rows.push({ step: "result", item: d.id, path: d.result, to: null, outcome: "changed", text: "changed since: left alone" });
                continue;
            } else {
                rows.push({ step: "result", item: d.id, path: d.result, to: null, outcome: "trashed", text: "moved to the trash" });
            }
            d.undone = true;
        }
        const r = report(rows);
        if (rows.length > 0) {
            batch.state = r.left > 0 ? "undone in part" : "undone";
            batch.undone = batch.state === "undone";
            [batch.restored, batch.trashed, batch.left] = [r.restored, r.trashed, r.left];
        }
        return later(r);
    }

    // Where the result of `path` goes, as the program places it: never onto a name taken before.
    function result_of(item: BatchItem, mode: OutputMode, folder: string): string {
        const path = item.path;
        const at = path.lastIndexOf("/");
        const dir = path.slice(0, at);
        const name = path.slice(at + 1);
        const renamed = will_rename(name);
        const into = renamed ? dir : mode === "folder" ? `${dir}/MP3` : mode === "into" ? folder : dir;
        const edit = { artist: item.artist ?? "", title: item.title ?? "", labels: item.labels ?? null };
        const stem = fit_name(edited_parts(resolve(name), edit));
        let result = `${into}/${stem}.mp3`;
        for (let n = 2; taken.has(result) && result !== path; ++n) result = `${into}/${stem} (${n}).mp3`;
        taken.add(result);
        return result;
    }

    // Where a file's calls go: a batch's (App.progress...) or the watch's (App.watchProgress...).
    interface Reports {
        progress(id: number, percent: number): void;
        done(id: number, path: string): void;
        error(id: number, message: string): void;
        note(id: number, text: string): void;
        loudness(id: number, figures: Loudness): void;
    }
    const batch_reports: Reports = {
        progress: (id, p) => app().progress(id, p),
        done: (id, path) => {
            results.push({ id, path });
            app().fileDone(id);
        },
        error: (id, m) => app().fileError(id, m),
        note: (id, t) => app().fileNote(id, t),
        loudness: (id, f) => app().resultLoudness(id, f),
    };

    let peak_safe = false; // the running batch keeps MP3s below −1 dBTP

    // One file: the calls the program would make for it, in order, and how it ends.
    function steps_for(item: BatchItem, name: string, place: () => string, to = batch_reports): [(() => void)[], Outcome] {
        const { id } = item;
        if (!item.path || name.includes("missing")) return [[() => to.error(id, "File not found")], "failed"];
        const started = () => to.progress(id, 0);
        if (name.includes("corrupt")) return [[started, () => to.error(id, CANNOT_DECODE)], "failed"];
        const done = () => to.done(id, place());
        if (will_rename(name)) return [[started, done], "renamed"];
        const s = [started];
        for (const p of [0, 9, 23, 38, 52, 67, 81, 94, 99]) s.push(() => to.progress(id, p));
        // The MP3 is measured after its conversion, as by the program; with "Keep MP3s below −1 dBTP" a
        // file that would pass it is lowered by just enough, and says by how much.
        const source = figures_of(name);
        const peak = source?.truePeak ?? null;
        const lowered = peak_safe && peak !== null && peak > -1 ? -1 - (peak + 0.5) : 0;
        if (lowered) s.push(() => to.note(id, `lowered ${(-lowered).toFixed(1)} dB for headroom`));
        // The program leaves out a cover the engine cannot use, and says so before the file is done.
        if (name.includes("damaged cover")) s.push(() => to.note(id, "cover left out: damaged"));
        s.push(() => {
            done();
            if (source && peak !== null) {
                const overs = lowered ? 0.4 : peak > -2 ? 0.9 : 0.1;
                to.loudness(id, {
                    ...source,
                    integrated: source.integrated === null ? null : source.integrated + lowered - 0.1,
                    samplePeak: (source.samplePeak ?? peak) + lowered + 0.2,
                    truePeak: peak + lowered + overs,
                    ...(envelopes ? { envelope: fake_envelope(name, 1.02) } : {}),
                });
            }
        });
        return [s, "converted"];
    }

    // One call per step. Up to `jobs` files are under way, taking turns step by step; the next file starts
    // as soon as one ends, and the summary comes once all have ended.
    function play(items: BatchItem[], mode: OutputMode, jobs: number, folder: string): void {
        const run = { timer: 0, stopped: false };
        playing = run;
        const batch = new_batch(items[0]?.path ?? DIR);
        if (last_batch) last_batch.running = false;
        last_batch = batch;
        kept.push(batch);
        const counts = { converted: 0, renamed: 0, failed: 0 };
        results = [];
        const files = items.map((item) => {
            const done: Done = { id: item.id, path: item.path, result: "", outcome: "failed", undone: false };
            const [steps, outcome] = steps_for(item, item.path.slice(item.path.lastIndexOf("/") + 1), () => {
                done.result = result_of(item, mode, folder);
                return done.result;
            });
            done.outcome = outcome;
            if (outcome !== "failed") {
                steps.push(() => {
                    batch.done.push(done);
                    if (outcome === "renamed") ++batch.renamed;
                    else ++batch.converted;
                    ++batch.files;
                });
            }
            return [steps, outcome] as [(() => void)[], Outcome];
        });
        const under_way: typeof files = [];
        let next = 0;
        let taken = 0;
        const step = () => {
            if (run.stopped || taken >= stall) return;
            ++taken;
            while (under_way.length < jobs && next < files.length) under_way.push(files[next++]);
            const file = under_way.shift();
            if (!file) {
                if (playing === run) playing = null;
                batch.running = false;
                batch.ended = true;
                const name = folder.slice(folder.lastIndexOf("/") + 1);
                app().allDone({
                    count: items.length,
                    ...counts,
                    where: mode === "folder" ? "the MP3 folder" : mode === "into" ? name : "the original folders",
                    mode,
                    folderName: mode === "into" ? name : "",
                });
                return;
            }
            const [steps, outcome] = file;
            const call = steps.shift()!;
            // The last step of a file done comes at once: what undo_batch takes back.
            if (steps.length === 1 && outcome !== "failed") steps.shift()!();
            if (steps.length) under_way.push(file);
            else ++counts[outcome];
            call();
            run.timer = window.setTimeout(step, tick);
        };
        run.timer = window.setTimeout(step, tick);
    }

    function stop(): void {
        if (playing) {
            playing.stopped = true;
            clearTimeout(playing.timer);
            playing = null;
        }
        if (last_batch?.running) {
            last_batch.running = false;
            last_batch.ended = true;
        }
    }

    // The watched folder, as the program watches it: each file arrives, gets its row, converts step by step
    // and is done; one at a time, in the order they came.
    let watch: {
        folder: string;
        options: WatchOptions;
        timers: number[];
        next_id: number;
        queue: Promise<void>;
        counts: { converted: number; renamed: number; failed: number };
    } | null = null;
    const bounce = (name = "Band - Bounce mix1.wav", again?: number): boolean => {
        const w = watch;
        if (!w) return false;
        const path = `${w.folder}/${name}`;
        app().watchSeen(path);
        const id = again ?? w.next_id++;
        const pause = () =>
            new Promise<void>((ok, cancelled) => {
                w.timers.push(window.setTimeout(() => (watch === w ? ok() : cancelled()), tick));
            });
        w.queue = w.queue
            .then(async () => {
                await pause();
                app().watchFile(id, entry(name, 24_000_000, 140, w.folder));
                // The watch's artist, for a file whose name gives none.
                const artist = resolve(name).artistMissing ? clean_edit(w.options.artist ?? "") : "";
                const item: BatchItem = artist ? { id, path, artist } : { id, path };
                const to: Reports = {
                    progress: (i, p) => app().watchProgress(i, p),
                    done: (i, result) => app().watchDone(i, result),
                    error: (i, m) => app().watchError(i, m),
                    note: (i, t) => app().watchNote(i, t),
                    loudness: () => {},
                };
                const [steps, outcome] = steps_for(item, name, () => result_of(item, w.options.mode, w.options.folder ?? ""), to);
                for (const step of steps) {
                    await pause();
                    step();
                }
                ++w.counts[outcome];
            })
            .catch(() => {});
        return true;
    };
    const end_watch = (error: string | null) => {
        const w = watch;
        if (!w) return;
        watch = null;
        for (const t of w.timers) clearTimeout(t);
        app().watchStopped({ folder: w.folder, error, ...w.counts });
    };
    const unplug = () => end_watch(watch ? `Watching stopped: ${watch.folder} was removed` : null);

    const record = (op: string, args: unknown[]) => calls.push({ op, args: JSON.parse(JSON.stringify(args)) });
    let offered = Number(params.get("offer") ?? 0); // what watch_offered() still has to take

    const bridge: Bridge = {
        play_result(id) {
            record("play_result", [id]);
            const done = last_batch?.done.find((d) => d.id === id && d.outcome === "converted" && !d.undone);
            return later(done ? tone(660) : null);
        },
        engine() {
            record("engine", []);
            return later(
                params.get("engine") === "missing"
                    ? { ok: false as const, error: ENGINE_MISSING }
                    : { ok: true as const, path: "/usr/bin/ffmpeg" },
            );
        },
        pick_files(...options: [PickOptions?]) {
            record("pick_files", options);
            const entries = files >= 0 ? generated(files, `${DIR}/many`, entry) : CANNED.map(([n, s, d]) => entry(n, s, d));
            return picked(entries, options[0]);
        },
        start(items, mode, ...rest) {
            record("start", [items, mode, ...rest]);
            const [jobs, options] = rest as [number?, StartOptions?];
            peak_safe = options?.peakSafe === true;
            const folder = options?.folder ?? "";
            if (mode === "into" && !folder) return Promise.reject(new Error("Cannot put the results into one folder: none was chosen"));
            if (mode === "into" && folder.includes("missing")) {
                return Promise.reject(new Error(`Cannot put the results into ${folder}: the folder does not exist`));
            }
            stop();
            const n = Number(jobs);
            play(items, mode, Number.isInteger(n) ? Math.min(Math.max(n, 1), cores) : 1, folder);
            return later(true);
        },
        cancel() {
            record("cancel", []);
            stop();
            return later(true);
        },
        reveal() {
            record("reveal", []);
            return later(params.get("reveal") === "yes");
        },
        undo_batch(...id: [string?]) {
            record("undo_batch", id);
            if (id[0] !== undefined) {
                const batch = kept.find((k) => k.id === id[0]);
                return batch ? undo(batch) : Promise.reject(new Error(`No batch ${id[0]}`));
            }
            if (!last_batch) return Promise.reject(new Error("No batch to undo yet"));
            if (playing) return Promise.reject(new Error("The batch is still running: stop it before undoing it"));
            return undo(last_batch);
        },
        batches() {
            record("batches", []);
            const listed = kept.filter((k) => k.running || k.done.length > 0 || !k.this_run);
            return later({
                batches: listed.reverse().map(({ done: _done, this_run, ...k }) => ({ ...k, thisRun: this_run })),
                dropped: params.get("kept") === "none" ? 0 : 2,
            });
        },
        drop_batch(id) {
            record("drop_batch", [id]);
            const at = kept.findIndex((k) => k.id === id);
            if (at < 0) return Promise.reject(new Error(`No batch ${id}`));
            if (kept[at].running) return Promise.reject(new Error("This batch is still running: stop it before dropping it"));
            kept.splice(at, 1);
            return later(true);
        },
        pick_folder(...options: [PickOptions?]) {
            record("pick_folder", options);
            const entries =
                params.get("folder") === "nightjar"
                    ? NIGHTJAR.map(([n, s, d, tags]) => entry(n, s, d, "/home/ada/Music/Nightjar LP", tags))
                    : folder_files >= 0
                      ? generated(folder_files, `${DIR}/folder`, entry)
                      : FOLDER.map(([n, s, d]) => entry(n, s, d, `${DIR}/Album`));
            return picked(entries, options[0]);
        },
        measure(paths) {
            record("measure", [paths]);
            if (measure_ms >= 0) {
                setTimeout(() => {
                    app().loudness(
                        paths.map((path) => {
                            const f = figures_of(base_of(path));
                            return f ? { path, ...f } : { path, measured: false as const };
                        }),
                    );
                }, measure_ms);
            }
            return later(true);
        },
        forget_measurements(...paths: [string[]?]) {
            record("forget_measurements", paths);
            return later(true);
        },
        live_drops() {
            record("live_drops", []);
            live_drops = true;
            return later(true);
        },
        cancel_listing(id) {
            record("cancel_listing", [id]);
            const run = listings.get(id);
            if (run) {
                run.stopped = true;
                run.wake();
            }
            return later(run !== undefined);
        },
        settings() {
            record("settings", []);
            const text = sessionStorage.getItem(SETTINGS_KEY);
            return later(text ? (JSON.parse(text) as PageSettings) : null);
        },
        save_settings(settings) {
            record("save_settings", [settings]);
            const text = sessionStorage.getItem(SETTINGS_KEY);
            const kept = { ...(text ? JSON.parse(text) : {}), ...settings };
            sessionStorage.setItem(SETTINGS_KEY, JSON.stringify(kept));
            return later(true);
        },
        show_log() {
            record("show_log", []);
            return later(params.get("log") !== "no");
        },
        cores() {
            record("cores", []);
            return later(cores);
        },
        pick_output_folder() {
            record("pick_output_folder", []);
            const folder = params.get("outdir") ?? EXPORTS;
            if (folder === "none") return later(null);
            bridge.save_settings({ outputFolder: folder });
            calls.pop(); // the program keeps it itself: not a call of the page's
            return later(folder);
        },
        results() {
            record("results", []);
            return later(results.slice());
        },
        pick_watch_folder() {
            record("pick_watch_folder", []);
            const folder = params.get("watchdir") ?? BOUNCES;
            if (folder === "none") return later(null);
            bridge.save_settings({ watchFolder: folder });
            calls.pop(); // kept by the program itself
            return later(folder);
        },
        watch_start(options) {
            record("watch_start", [options]);
            const text = sessionStorage.getItem(SETTINGS_KEY);
            const folder = String((text ? JSON.parse(text) : {}).watchFolder ?? "");
            if (!folder) return Promise.reject(new Error("No folder to watch has been chosen"));
            if (folder.includes("missing")) return Promise.reject(new Error(`[Errno 2] No such file or directory: '${folder}'`));
            end_watch(null);
            watch = { folder, options, timers: [], next_id: 1, queue: Promise.resolve(), counts: { converted: 0, renamed: 0, failed: 0 } };
            const w = watch;
            setTimeout(() => {
                if (watch !== w) return;
                app().watching({ folder, subfolders: options.subfolders === true, existing: options.existing === true });
                const offer = Number(params.get("offer") ?? 0);
                if (offer > 0) app().watchOffer({ folder, count: offer });
                const left = Number(params.get("limit") ?? 0);
                if (left > 0)
                    app().watchLimit({
                        folder,
                        left,
                        message: `${left} folders in ${folder} are not watched: the system's limit of watched folders is reached. Raise fs.inotify.max_user_watches to watch them.`,
                    });
                const n = Number(params.get("bounces") ?? 0);
                for (let i = 1; i <= n; ++i) w.timers.push(window.setTimeout(() => bounce(`Band - Take ${i} mix${i}.wav`), tick * 12 * i));
            }, 10);
            return later(folder);
        },
        watch_stop() {
            record("watch_stop", []);
            end_watch(null);
            return later(true);
        },
        watch_existing() {
            record("watch_existing", []);
            const taken = bounce("Band - Old Take demo2.wav");
            if (taken) app().watchExisting({ taken: 1, skipped: Number(params.get("skipped") ?? 0) });
            return later(taken);
        },
        watch_offered() {
            record("watch_offered", []);
            if (!watch) return later(false as const);
            const n = offered;
            offered = 0;
            for (let i = 1; i <= n; ++i) bounce(`Band - While Off ${i} mix1.wav`);
            return later(n);
        },
    };

    const undo_elsewhere = async (): Promise<UndoReport | null> => {
        const batch = kept[kept.length - 1];
        if (!batch) return null;
        const report = await undo(batch).catch(() => null);
        if (report && batch.this_run && report.rows.length > 0) app().batchUndone(report);
        return report;
    };

    // Like the window: a drop is listed by the host, which answers with App.addFiles.
    document.addEventListener("drop", (e) => {
        const names = Array.from(e.dataTransfer?.files ?? []).map((f) => [f.name, f.size] as [string, number]);
        if (names.length === 0) return;
        const entries = names.map(([n, s]) => entry(n, s, 120, `${DIR}/dropped`));
        if (live_drops) list_live(entries, "drop", new Promise<void>((ok) => answer(ok)));
        else answer(() => app().addFiles(entries));
    });

    const host = {
        calls,
        bridge,
        release,
        bounce,
        unplug,
        undo_elsewhere,
        waveform: { set_playhead, on_click: on_waveform_click },
        token_for,
        touch,
    };
    window.fakeHost = host;
    window.velmora = bridge;
    window.dispatchEvent(new Event("velmora-ready"));
    return host;
}
