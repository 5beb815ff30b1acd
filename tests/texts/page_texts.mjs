// The page's texts.js, and the catalogues, for the tests in node.
import {readFile} from 'node:fs/promises';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
export const fixtures = path.join(here, 'fixtures');
export const shipped = path.join(repoRoot, 'translations');

// The page's folder has no package.json that makes its .js files ES modules to node, so node
// is handed the module's source (it imports nothing itself).
export async function importTexts() {
    const source = await readFile(path.join(repoRoot, 'web', 'assets', 'texts.js'), 'utf8');
    return import('data:text/javascript;base64,' + Buffer.from(source).toString('base64'));
}

// A catalogue folder's <tag>.json as an object; a language without one has none ({}).
export async function readCatalogue(folder, tag) {
    try {
        return JSON.parse(await readFile(path.join(folder, `${tag}.json`), 'utf8'));
    } catch (error) {
        if (error.code === 'ENOENT') return {};
        throw error;
    }
}
