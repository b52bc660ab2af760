// ui/names: the naming rules as one ES module for Node, dist/names.mjs.
import { defineConfig } from "vite";

export default defineConfig({
    build: {
        ssr: "src/cli/names.ts",
        target: "node20",
        outDir: "dist",
        emptyOutDir: false,
        minify: false,
        reportCompressedSize: false,
        rollupOptions: { output: { format: "es", entryFileNames: "names.mjs" } },
    },
});
