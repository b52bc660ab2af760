// The built pages: the program's page holds none of the stand-in for the program; the stand-in's page does.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const built = (path: string) => readFileSync(fileURLToPath(new URL(`../../dist/${path}`, import.meta.url)), "utf8");
// Texts only the stand-in has: a canned file's name, its engine's failure, its query options.
const STAND_IN = ["Nightfall - Glass Harbour", "found without MP3 support: /usr/bin/ffmpeg", "readtick"];

describe("built pages", () => {
    it("leave the stand-in out of the program's page", () => {
        const page = built("index.html");
        for (const text of STAND_IN) expect(page, text).not.toContain(text);
    });
    it("build the stand-in into its own page", () => {
        const page = built("fakehost/index.html");
        for (const text of STAND_IN) expect(page, text).toContain(text);
    });
});
