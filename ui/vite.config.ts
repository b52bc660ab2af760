// The page: one self-contained dist/index.html (scripts and styles inlined, nothing fetched), loadable
// from a file: path. With --mode fakehost the same page with the stand-in for the program built in, as
// dist/fakehost/index.html. Also the unit tests' configuration.
import { defineConfig } from "vite";
import { viteSingleFile } from "vite-plugin-singlefile";

export default defineConfig(({ mode }) => ({
    base: "./",
    plugins: [viteSingleFile({ removeViteModuleLoader: true })],
    build: {
        target: "es2020",
        outDir: mode === "fakehost" ? "dist/fakehost" : "dist",
        emptyOutDir: false, // dist/names.mjs and the stand-in's page are built beside the page
        assetsInlineLimit: Number.MAX_SAFE_INTEGER,
        cssCodeSplit: false,
        modulePreload: false,
        reportCompressedSize: false,
    },
    test: {
        include: ["tests/unit/**/*.test.ts"],
        // Some cases walk every cased character or compare tens of thousands of names with velmora-cli:
        // seconds on a quiet machine, much longer on a loaded one. They must not fail for being slow.
        testTimeout: 60_000,
        environment: "node",
    },
}));
