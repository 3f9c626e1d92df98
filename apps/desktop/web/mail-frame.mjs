// Build step: the mail window's document, mail.html, is index.html with the window's frame already in its
// root element, rendered by the page's own components (src/windows/mailFrame.tsx), so that the window's first
// picture is its frame before the script has run. The script's first render then puts the same elements in
// its place. A small classic script of its own (first-look.js, from src/appearance/firstLook.ts) runs before
// the body is read and puts the stored theme on the document, so the frame is drawn in it from the start.
// The other windows keep index.html.
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

const EMPTY_ROOT = '<div id="root"></div>';
const FIRST_LOOK = 'first-look.js';

/** index.html with `markup` in its root, marked as the mail window's, and the first look's script. */
export function mailDocument(index, markup) {
  if (!index.includes(EMPTY_ROOT) || !index.includes('</head>')) {
    throw new Error('mail-frame: index.html has no head or no empty root element');
  }
  return index
    .replace('<html lang="en">', '<html lang="en" data-window="mail">')
    .replace('</head>', `  <script src="/${FIRST_LOOK}"></script>\n  </head>`)
    .replace(EMPTY_ROOT, `<div id="root" data-window="mail">${markup}</div>`);
}

async function buildFirstLook(root, outDir) {
  const { build } = await import('vite');
  await build({
    root,
    configFile: false,
    logLevel: 'error',
    publicDir: false,
    build: {
      outDir,
      emptyOutDir: false,
      minify: true,
      lib: { entry: join(root, 'src/appearance/firstLook.ts'), formats: ['iife'], name: 'quenriftFirstLook', fileName: () => FIRST_LOOK },
    },
  });
}

// The components are rendered where the page's code finds the document it expects (a window of the
// mail window's default size, no storage), through a server of this build's own configuration.
async function renderFrame(root, define) {
  const { createServer } = await import('vite');
  const { JSDOM } = await import('jsdom');
  const dom = new JSDOM('<!doctype html><html><body></body></html>', { url: 'quenrift://app/mail.html', pretendToBeVisual: true });
  Object.defineProperty(dom.window, 'innerWidth', { value: 1180 });
  Object.defineProperty(dom.window, 'innerHeight', { value: 760 });
  const globals = { window: dom.window, document: dom.window.document };
  const saved = Object.fromEntries(Object.keys(globals).map((name) => [name, globalThis[name]]));
  Object.assign(globalThis, globals);
  const server = await createServer({
    root,
    configFile: false,
    logLevel: 'error',
    define,
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, ws: false },
  });
  try {
    const { mailFrameMarkup } = await server.ssrLoadModule('/src/windows/mailFrame.tsx');
    return mailFrameMarkup();
  } finally {
    await server.close();
    Object.assign(globalThis, saved);
  }
}

export function mailFrame({ define }) {
  let outDir = 'dist';
  let root = process.cwd();
  return {
    name: 'quenrift-mail-frame',
    apply: 'build',
    configResolved(config) {
      root = config.root;
      outDir = join(config.root, config.build.outDir);
    },
    async closeBundle() {
      await buildFirstLook(root, outDir);
      const index = await readFile(join(outDir, 'index.html'), 'utf8');
      await writeFile(join(outDir, 'mail.html'), mailDocument(index, await renderFrame(root, define)));
    },
  };
}
