// A tiny static server for the built page: regular files under the root only, everything
// else answers the entry document (the page decides what to show), bound to 127.0.0.1.
import { createReadStream, promises as fs } from 'node:fs';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

/**
 * The content policy the application's scheme sends with every answer, read from the one
 * place it is written (the desktop's asset resolver), so the browser tests run the page under
 * exactly the policy the window does.
 */
export function pageContentPolicy() {
  const header = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../desktop/page/asset_resolver.h');
  const declaration = /kPageContentPolicy\s*=([\s\S]*?);\n/.exec(readFileSync(header, 'utf8'));
  if (!declaration) throw new Error(`no kPageContentPolicy in ${header}`);
  return [...declaration[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((literal) => literal[1]).join('');
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

async function regularFile(file) {
  try {
    const stat = await fs.lstat(file);
    return stat.isFile() ? stat : null;
  } catch {
    return null;
  }
}

export async function startStaticServer(root) {
  const base = path.resolve(root);
  const policy = pageContentPolicy();
  const entry = path.join(base, 'index.html');
  const server = createServer(async (request, response) => {
    let file = entry;
    try {
      const pathname = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
      const candidate = path.resolve(base, `.${pathname}`);
      if (candidate.startsWith(base + path.sep) && (await regularFile(candidate))) file = candidate;
    } catch {
      file = entry;
    }
    const stat = await regularFile(file);
    if (!stat) {
      response.writeHead(500, { 'Content-Type': 'text/plain', 'Content-Security-Policy': policy });
      response.end('entry document missing');
      return;
    }
    // The built assets carry their content hash in their names: the browser keeps them (and its
    // compiled code) across the many reloads of the tests. The entry document is asked for anew.
    const immutable = file.startsWith(path.join(base, 'assets') + path.sep);
    response.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
      'Content-Length': stat.size,
      'Cache-Control': immutable ? 'public, max-age=31536000, immutable' : 'no-cache',
      'Content-Security-Policy': policy,
    });
    createReadStream(file).pipe(response);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, policy, close: () => new Promise((resolve) => server.close(resolve)) };
}
