// The records that cross between the page and the program, as JSON, and the two sides' functions.

import type { NameParts } from "./namer";

export type { NameParts };

export interface FileEntry {
    name: string; // base name
    path: string; // as the program listed it; sent back unchanged (it may hold \udc80-\udcff)
    size: number; // bytes
    parts: NameParts;
    // Seconds, or null when the listing could not read it. Older programs send no such key.
    duration?: number | null;
}

export type EngineStatus = { ok: true; path: string } | { ok: false; error: string };

export interface BatchItem {
    id: number; // chosen by the page, echoed by the program
    path: string;
    // The artist the user typed for a file whose name and tags gave none; sent only then. The program
    // uses it only where its own reading of the file still finds no artist.
    artist?: string;
}

export type OutputMode = "folder" | "next";

export interface BatchSummary {
    count: number;
    converted: number;
    renamed: number;
    failed: number;
    where: string; // "the MP3 folder" or "the original folders"
}

// What the program keeps for the page between runs. Keys the page does not know are left alone.
export interface PageSettings {
    mode?: OutputMode;
    jobs?: number; // files at once: 1, or the number of cores when the user chose to use them all
}

// The program's operations, reached through window.velmora. Each call's promise is rejected with an
// Error whose message is the failure's own text. The optional ones are missing from older programs
// (or refused by them with "no such operation: NAME"); the page then does without them.
export interface Bridge {
    engine(): Promise<EngineStatus>;
    pick_files(): Promise<FileEntry[]>;
    // jobs: how many files at once, 1 to cores() (missing: 1).
    start(files: BatchItem[], mode: OutputMode, jobs?: number): Promise<boolean>;
    cancel(): Promise<boolean>;
    reveal(): Promise<boolean>;
    pick_folder?(): Promise<FileEntry[]>;
    settings?(): Promise<PageSettings | null>;
    save_settings?(settings: PageSettings): Promise<boolean>;
    show_log?(): Promise<boolean>;
    cores?(): Promise<number>; // how many files a batch may work on at once
}

// What the program calls in the page, as window.App.
export interface PageApi {
    addFiles(entries: FileEntry[]): void;
    progress(id: number, percent: number): void;
    fileDone(id: number): void;
    fileError(id: number, message: string): void;
    allDone(summary: BatchSummary): void;
}

declare global {
    interface Window {
        velmora?: Bridge;
        App?: PageApi;
    }
}
