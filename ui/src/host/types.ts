// The records that cross between the page and the program, as JSON, and the two sides' functions.

import type { NameParts } from "../naming/rules";

export type { NameParts };

export interface FileEntry {
    name: string; // base name
    path: string; // as the program listed it; sent back unchanged (it may hold \udc80-\udcff)
    size: number; // bytes
    parts: NameParts;
    // Seconds, or null when the listing could not read it. Older programs send no such key.
    duration?: number | null;
    // The file as listed ("device:number:size:mtime_ns"), only compared; null when it could not be read.
    identity?: string | null;
    // The container tags suggested names read (artist, album_artist, title) as [name, value] pairs, when the
    // file has any of them; absent otherwise. The rows of naming/suggestions.ts take them as they are.
    tags?: [string, string][];
    // What plays the file: the program serves it at window.velmoraMedia followed by this; none for a row
    // the program cannot serve (it cannot be played).
    token?: string;
}

export type EngineStatus = { ok: true; path: string } | { ok: false; error: string };

export interface BatchItem {
    id: number; // chosen by the page, echoed by the program
    path: string;
    // The user's own name for the result, each sent only when given, in place of what the naming rules
    // give (the program cleans each again). labels: the revision labels ("mix2"), none at all when empty.
    artist?: string;
    title?: string;
    labels?: string[];
}

// What an undo did to one step, as the program names it: taken back (restored, trashed, removed, gone:
// nothing to do), a folder kept (not empty), or left alone for a later undo (the rest).
export type UndoOutcome =
    | "restored"
    | "trashed"
    | "removed"
    | "gone"
    | "kept"
    | "changed"
    | "taken"
    | "missing"
    | "failed"
    | "held"
    | "foreign";

// What "Undo this batch" did to one file (or folder) of the batch.
export interface UndoRow {
    step: "result" | "rename" | "retag" | "part" | "folder"; // "retag": an MP3's tags, its "rename" row follows
    item: number | null; // the BatchItem's id; null for a folder
    path: string;
    to: string | null; // where it went back to (an MP3's old name)
    outcome: UndoOutcome;
    text: string; // for people: "restored", "moved to the trash", "changed since: left alone"
}

export interface UndoReport {
    id: string;
    started: string;
    already: boolean; // undone before: nothing was done now
    rows: UndoRow[];
    restored: number;
    trashed: number;
    left: number;
    summary: string; // "Undone: 3 restored and 5 moved to the trash."
}

// One kept batch (or watch), as the program's undo journals tell it.
export interface KeptBatch {
    id: string;
    kind: string; // "batch", "watch"
    started: string; // local time with its offset
    folder: string; // where its files are (a watch's: the folder watched)
    files: number; // renamed + converted
    renamed: number;
    converted: number;
    ended: boolean; // false: cut short, or running
    running: boolean;
    state: "can be undone" | "undone in part" | "undone" | "";
    undone: boolean;
    restored: number; // the last undo's counts
    trashed: number;
    left: number;
    problem: string | null; // why its record cannot be read (the rest unknown then)
    thisRun?: boolean; // this run of the program made it: the items of its undo's report are this page's
}
export interface KeptBatches {
    batches: KeptBatch[];
    dropped: number; // older batches that changed files and are no longer kept
}

// "folder": an "MP3" folder beside each source; "next": beside each source; "into": one folder the user
// chose (StartOptions.folder), for every result.
export type OutputMode = "folder" | "next" | "into";

// start's fourth argument: the folder of "into", and what the converted MP3s carry; the page sends it only
// when one of them is given.
export interface StartOptions {
    folder?: string;
    keepTags?: boolean; // the source's tags, chapters and cover art
    revisionInTitle?: boolean; // the title tag "Title (demo1—mix2)"
    retag?: boolean; // MP3s renamed in place get the name's artist and title in their tags
    peakSafe?: boolean; // MP3s kept below −1 dBTP, lowered where they would pass it
}

export interface BatchSummary {
    count: number;
    converted: number;
    renamed: number;
    failed: number;
    where: string; // "the MP3 folder", "the original folders", or the folder's name: the words of mode and folderName
    mode: OutputMode; // where the converted files went
    folderName: string; // with "into": the chosen folder's name; else empty
}

// One result of the current batch: the item's id and the path written (or renamed to).
export interface BatchResult {
    id: number;
    path: string;
}

// How a listing the page watched ended (App.listingDone). The rows sent before stay either way.
export interface ListingOutcome {
    read: number; // files read and sent
    total: number | null; // files found; null when it ended before the folders were walked
    stopped: boolean; // cancelled (cancel_listing) or the program is closing
    error: string | null; // why the listing failed
}

// pick_files' and pick_folder's optional argument. With live, the program answers the listing's id (null
// when the dialog was dismissed) and sends the rows as they are read; without it, the whole list.
export interface PickOptions {
    live?: boolean;
}

export type PickResult = FileEntry[] | number | null;

// What the program keeps for the page between runs. Keys the page does not know are left alone.
export interface PageSettings {
    mode?: OutputMode;
    jobs?: number; // files at once: 1, or the number of cores when the user chose to use them all
    keepTags?: boolean;
    revisionInTitle?: boolean;
    retag?: boolean;
    peakSafe?: boolean;
    // The folder of "into", as the program's dialog chose it; read only (save_settings leaves it alone).
    outputFolder?: string;
    // The watched folder, as the program's dialog chose it (read only); whether it is watched, and with its
    // subfolders.
    watchFolder?: string;
    watchOn?: boolean;
    watchSubfolders?: boolean;
    watchArtist?: string; // the artist of the watch's files whose name gives none; "" for none
}

// watch_start's argument: the output choice and what the MP3s carry (as start's), files at once, and what
// the watch takes besides new files.
export interface WatchOptions extends StartOptions {
    mode: OutputMode;
    jobs: number;
    subfolders?: boolean; // files in the folder's subfolders too
    existing?: boolean; // the files there now, too
    artist?: string; // for the files whose name and tags give none
}

// What the program says when a watch begins (App.watching) and ends (App.watchStopped).
export interface WatchBegun {
    folder: string;
    subfolders: boolean;
    existing: boolean;
}
// Files that arrived while no watch ran (App.watchOffer); what "Convert what is there now" took and
// skipped as converted before (App.watchExisting); folders the system's limit of watches left out, in words
// (App.watchLimit).
export interface WatchOffer {
    folder: string;
    count: number;
}
export interface WatchExisting {
    taken: number;
    skipped: number;
}
export interface WatchLimit {
    folder: string;
    left: number;
    message: string;
}
export interface WatchEnded {
    folder: string;
    error: string | null; // why it ended by itself (the folder went away); null when it was stopped
    converted: number;
    renamed: number;
    failed: number;
}

// The program's operations, reached through window.velmora (the program's table of them is checked against
// this list by its tests). Each call's promise is rejected with an Error whose message is the failure's own
// text.
export interface Bridge {
    engine(): Promise<EngineStatus>;
    pick_files(options?: PickOptions): Promise<PickResult>;
    // jobs: how many files at once, 1 to cores() (missing: 1). Rejected, with the reason, when the folder
    // of "into" cannot take the results.
    start(files: BatchItem[], mode: OutputMode, jobs?: number, options?: StartOptions): Promise<boolean>;
    cancel(): Promise<boolean>;
    reveal(): Promise<boolean>;
    pick_folder(options?: PickOptions): Promise<PickResult>;
    settings(): Promise<PageSettings | null>;
    save_settings(settings: PageSettings): Promise<boolean>;
    show_log(): Promise<boolean>;
    cores(): Promise<number>; // how many files a batch may work on at once
    // From now on drops reach the page as live listings, not as one addFiles. True.
    live_drops(): Promise<boolean>;
    // Stops a live listing between two files; false when it is over already.
    cancel_listing(id: number): Promise<boolean>;
    // The page lists these files: their loudness comes back through App.loudness. True.
    measure(paths: string[]): Promise<boolean>;
    // The page no longer shows these files (none given: any); their measurements end. True.
    forget_measurements(paths?: string[]): Promise<boolean>;
    // The folder dialog for "into"; the folder chosen (kept by the program), null when dismissed.
    pick_output_folder(): Promise<string | null>;
    // The current batch's results so far, in the order finished.
    results(): Promise<BatchResult[]>;
    // Takes the last batch back (also a stopped one), or the kept batch `id` (of batches()); rejected when
    // there was none, when it still runs, when it kept no undo journal, or when a running watch covers its
    // folders ("Stop the watch on FOLDER first").
    undo_batch(id?: string): Promise<UndoReport>;
    // The watched folder: its dialog (the folder kept by the program; null when dismissed), the watch of it
    // with the page's choices (the folder watched; rejected with the reason when it cannot be watched), its
    // end, "Convert what is there now" (false when no watch runs), and the files offered at its start
    // (how many were taken; false when no watch runs).
    pick_watch_folder(): Promise<string | null>;
    watch_start(options: WatchOptions): Promise<string>;
    watch_stop(): Promise<boolean>;
    watch_existing(): Promise<boolean>;
    watch_offered(): Promise<number | false>;
    // The kept batches, newest first, and how many older ones are no longer kept; the kept batch `id`
    // forgotten (it can no longer be undone; rejected while it runs).
    batches(): Promise<KeptBatches>;
    drop_batch(id: string): Promise<boolean>;
    // The token that plays the MP3 the current batch made of its item `id` (converted, or the source
    // renamed: the row's own file under its new name); null while there is none.
    play_result(id: number): Promise<string | null>;
}

// A file's loudness and peaks (EBU R128): null where unknown (silence has no loudness, digital silence no
// peak).
export interface Loudness {
    integrated: number | null; // LUFS
    range: number | null; // LU
    samplePeak: number | null; // dBFS
    truePeak: number | null; // dBTP
    envelope?: Envelope; // left out by an older program
}

// A file's peak envelope: its length cut into `columns` equal parts, and per column the lowest and the
// highest sample over all channels as round(x * 127) (one signed byte a column, base64), and its marks,
// two bits a column, four a byte, the first column in the lowest bits (base64): 1 above −1 dBTP, 2 at
// full scale.
export interface Envelope {
    columns: number;
    min: string;
    max: string;
    hot: string;
}

// One listed file's figures, or that it could not be measured.
export type MeasuredFile = ({ path: string } & Loudness) | { path: string; measured: false };

// What the program calls in the page, as window.App.
export interface PageApi {
    addFiles(entries: FileEntry[]): void;
    progress(id: number, percent: number): void;
    fileDone(id: number): void;
    fileError(id: number, message: string): void;
    // What the file's result lacks that was asked for ("cover left out: damaged"), before its fileDone.
    fileNote(id: number, text: string): void;
    allDone(summary: BatchSummary): void;
    // A live listing: begun (source "drop" or "pick"), its next rows in order with the files read so far
    // and the files to read (0 with no rows, once the folders are walked), and its end.
    listingStarted(id: number, source: string): void;
    listingRows(id: number, entries: FileEntry[], read: number, total: number): void;
    listingDone(id: number, outcome: ListingOutcome): void;
    // Figures of listed files as they are measured (App.loudness), and of the MP3 a batch item made of a
    // listed source (App.resultLoudness).
    loudness(files: MeasuredFile[]): void;
    resultLoudness(id: number, figures: Loudness): void;
    // The watched folder: the watch began; the files that arrived while it was off, what is there now taken
    // and skipped, the folders the limit of watches left out; a file arrived and will be converted once
    // whole; its row (the
    // id is the watch's own, not a batch's: again for the same file when it goes through again); its
    // progress and result; the watch ended.
    watching(begun: WatchBegun): void;
    watchOffer(offer: WatchOffer): void;
    watchExisting(counts: WatchExisting): void;
    watchLimit(limit: WatchLimit): void;
    watchSeen(path: string): void;
    watchFile(id: number, entry: FileEntry): void;
    watchProgress(id: number, percent: number): void;
    watchDone(id: number, path: string): void;
    watchError(id: number, message: string): void;
    watchNote(id: number, text: string): void;
    watchStopped(ended: WatchEnded): void;
    // An undo of a batch this page ran, made elsewhere (velmora-cli undo): its report, as undo_batch answers.
    batchUndone(report: UndoReport): void;
}

declare global {
    interface Window {
        velmora?: Bridge;
        // Where the program serves the listed rows' files: followed by a row's token.
        velmoraMedia?: string;
        App?: PageApi;
    }
}
