// The choices a batch is started with besides its files: where the converted files go (an "MP3" folder
// beside each source, beside the sources, or one folder the user picks in the program's dialog, shown by
// its name), and what the MP3s carry besides artist and title (the source's tags and cover art, the
// revision in the title tag), whether MP3s renamed in place get their new name in their tags, and
// whether MP3s are kept below −1 dBTP. The program keeps them between runs.

import { call } from "../host/bridge";
import type { Bridge, OutputMode, PageSettings, StartOptions } from "../host/types";
import { split_path } from "../list/rows";
import { $ } from "../shell/dom";
import type { Status } from "../shell/status";
import { TagChoices } from "./tag_choices";

const MODES: readonly OutputMode[] = ["folder", "next", "into"];
const is_mode = (m: unknown): m is OutputMode => MODES.includes(m as OutputMode);

const INTO_NONE = "Into one folder\u2026";
const INTO_HINT_NONE = "Every converted file into one folder you choose";

// A folder's own name, for the output choice and the rows ("Exports"); the path itself for "/".
export function folder_name(folder: string): string {
    const trimmed = folder.length > 1 ? folder.replace(/\/+$/, "") : folder;
    return split_path(trimmed)[1] || trimmed;
}

// One of the program's folder dialogs: the folder chosen, or null when it was dismissed (or failed, which
// the note says).
export async function pick_one_folder(
    bridge: Promise<Bridge>,
    op: "pick_output_folder" | "pick_watch_folder",
    status: Status,
): Promise<string | null> {
    try {
        const folder = await call(bridge, op);
        return typeof folder === "string" && folder ? folder : null;
    } catch (e) {
        status.show_note(`Could not choose a folder: ${(e as Error).message}`, true);
        return null;
    }
}

export class Choices {
    private readonly inputs = Array.from(document.querySelectorAll<HTMLInputElement>('input[name="mode"]'));
    private readonly into_input = this.inputs.find((i) => i.value === "into")!;
    private readonly into_label = $("into-choice");
    private readonly into_text = $("into-text");
    private readonly into_hint = $("hint-into");
    private readonly keep_tags = $("keep-tags") as HTMLInputElement;
    private readonly revision = $("revision-title") as HTMLInputElement;
    private readonly retag = $("retag") as HTMLInputElement;
    private readonly peak_safe = $("peak-safe") as HTMLInputElement;
    private readonly tags = new TagChoices([this.keep_tags, this.revision, this.retag, this.peak_safe]);
    private folder_ = ""; // the folder of "into", "" before one is chosen
    private touched = false; // the user chose before the kept choices arrived
    private choosing = false;
    private last: OutputMode = "folder"; // the choice before "into", to go back to when no folder is chosen
    private was_into = false; // "into" was already chosen when it was clicked

    constructor(
        private readonly bridge: Promise<Bridge>,
        private readonly status: Status,
        private readonly save: (settings: PageSettings) => Promise<void>,
        private readonly changed: () => void,
    ) {
        for (const input of this.inputs) {
            input.addEventListener("change", () => {
                this.touched = true;
                if (input.value === "into" && !this.folder_) {
                    void this.choose();
                    return;
                }
                if (input.value !== "into") this.last = this.mode;
                this.changed();
                void this.save({ mode: this.mode });
            });
        }
        // "into" chosen again, by a click or the space bar: another folder.
        this.into_label.addEventListener("pointerdown", () => (this.was_into = this.into_input.checked));
        this.into_input.addEventListener("keydown", (e) => {
            if (e.key === " ") this.was_into = this.into_input.checked;
        });
        this.into_input.addEventListener("click", () => {
            if (this.was_into) void this.choose();
            this.was_into = false;
        });
        for (const [box, key] of [
            [this.keep_tags, "keepTags"],
            [this.revision, "revisionInTitle"],
            [this.retag, "retag"],
            [this.peak_safe, "peakSafe"],
        ] as const) {
            box.addEventListener("change", () => {
                this.touched = true;
                void this.save({ [key]: box.checked });
            });
        }
        this.show_folder();
    }

    get mode(): OutputMode {
        const mode = this.inputs.find((i) => i.checked)?.value;
        return is_mode(mode) && (mode !== "into" || this.folder_) ? mode : "folder";
    }

    get folder(): string {
        return this.folder_;
    }

    // What stands before the new names of the files still to convert.
    get dir(): string {
        if (this.mode === "folder") return "MP3/";
        return this.mode === "into" ? `${folder_name(this.folder_)}/` : "";
    }

    // The chosen folder's name, with "into".
    get folder_name(): string {
        return this.mode === "into" ? folder_name(this.folder_) : "";
    }

    // start's fourth argument; null when there is nothing beyond the mode.
    start_options(): StartOptions | null {
        const options: StartOptions = {};
        if (this.mode === "into") options.folder = this.folder_;
        if (this.keep_tags.checked) options.keepTags = true;
        if (this.revision.checked) options.revisionInTitle = true;
        if (this.retag.checked) options.retag = true;
        if (this.peak_safe.checked) options.peakSafe = true;
        return Object.keys(options).length ? options : null;
    }

    // Nothing changes while a batch runs.
    render(running: boolean): void {
        for (const input of [...this.inputs, this.keep_tags, this.revision, this.retag, this.peak_safe])
            input.disabled = running || this.choosing;
    }

    // The choices kept by the program, unless the user has chosen meanwhile or a batch runs.
    apply(kept: PageSettings, running: boolean): void {
        if (this.touched || running) return;
        if (typeof kept.outputFolder === "string" && kept.outputFolder) {
            this.folder_ = kept.outputFolder;
            this.show_folder();
        }
        if (typeof kept.keepTags === "boolean") this.keep_tags.checked = kept.keepTags;
        if (typeof kept.revisionInTitle === "boolean") this.revision.checked = kept.revisionInTitle;
        if (typeof kept.retag === "boolean") this.retag.checked = kept.retag;
        if (typeof kept.peakSafe === "boolean") this.peak_safe.checked = kept.peakSafe;
        this.tags.update();
        if (is_mode(kept.mode) && (kept.mode !== "into" || this.folder_)) {
            this.set(kept.mode);
            this.changed();
        }
    }

    private set(mode: OutputMode): void {
        for (const input of this.inputs) input.checked = input.value === mode;
        if (mode !== "into") this.last = mode;
    }

    // The program's folder dialog. A folder chosen becomes the choice; dismissed, the choice stays what it
    // was (and, with no folder yet, goes back to the one before).
    private async choose(): Promise<void> {
        if (this.choosing) return;
        this.choosing = true;
        this.render(false);
        const folder = await pick_one_folder(this.bridge, "pick_output_folder", this.status);
        this.choosing = false;
        this.render(false);
        if (folder) {
            this.folder_ = folder;
            this.show_folder();
            this.set("into");
            void this.save({ mode: "into" });
        } else if (!this.folder_) {
            this.set(this.last);
        }
        this.into_input.focus();
        this.changed();
    }

    private show_folder(): void {
        const name = this.folder_ ? folder_name(this.folder_) : "";
        this.into_text.textContent = name ? `Into \u201c${name}\u201d` : INTO_NONE;
        const hint = this.folder_
            ? `Every converted file into ${this.folder_} (choose it again for another folder)`
            : INTO_HINT_NONE;
        this.into_label.dataset.tip = hint;
        this.into_hint.textContent = hint;
    }
}
