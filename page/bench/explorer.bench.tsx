/**
 * Rendering costs of the explorer in happy-dom: the tree of a 2,000-file project, the
 * Markdown preview of a 1 MiB file, the whole view from its first scan, and one live check
 * over 2,000 unchanged files (which must commit no render at all).
 */
import { act, cleanup, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { afterAll, bench, describe } from 'vitest';
import { ExplorerBackend } from '../src/test/explorerBackend';
import { fileContent, resource, settle } from '../src/test/kit';
import { ContextFileViewer } from '../src/views/editor/ContextFileViewer';
import { ContextExplorerView } from '../src/views/explorer/ContextExplorerView';
import { ContextTree } from '../src/views/explorer/ContextTree';

const FILE_COUNT = 2000;
const paths = Array.from({ length: FILE_COUNT }, (_, i) => `area-${i % 40}/group-${i % 7}/file-${i}.md`);
const resources = paths.map((path) => resource(path));

/** About 1 MiB of Markdown: headings, lists, quotes, code blocks and paragraphs. */
function megabyteOfMarkdown(): string {
  const lines: string[] = [];
  let size = 0;
  for (let i = 0; size < 1024 * 1024; i += 1) {
    const line =
      i % 40 === 0 ? `## Section ${i}` : i % 13 === 0 ? `- list item ${i} with a few words` : i % 29 === 0 ? `> a quoted remark ${i}` : i % 97 === 0 ? '```' : `Paragraph ${i}: agents read these rules before they touch the code.`;
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join('\n');
}
const MARKDOWN = megabyteOfMarkdown();
const noop = () => undefined;

afterAll(() => cleanup());

describe('explorer rendering in happy-dom', () => {
  bench(
    'tree of 2,000 files',
    () => {
      const view = render(<ContextTree resources={resources} selectedPath={paths[0]} onSelect={noop} onCopyFolder={noop} onCopyFile={noop} scanning={false} />);
      view.unmount();
    },
    { iterations: 30, warmupIterations: 3 },
  );

  bench(
    'Markdown preview of a 1 MiB file',
    () => {
      const view = render(
        <ContextFileViewer
          resource={resource('guide.md')}
          content={fileContent('guide.md', MARKDOWN)}
          loading={false}
          error={null}
          dirty={false}
          editText={MARKDOWN}
          onEdit={noop}
          onSave={noop}
          onDiscard={noop}
          saving={false}
          onReveal={noop}
          onCopyToContext={noop}
          onCopySelection={noop}
        />,
      );
      view.unmount();
    },
    { iterations: 30, warmupIterations: 3 },
  );
});

describe('explorer view over 2,000 files', () => {
  const files = Object.fromEntries(paths.map((path, i) => [path, `content ${i}`]));
  const project = { id: 'p1', name: 'big', localPath: '/work/project', syncPolicy: { type: 'manual' as const }, syncEnabled: true, createdAt: '', updatedAt: '' };
  let commits = 0;

  bench(
    'first scan to the tree on screen',
    async () => {
      new ExplorerBackend(files);
      const view = render(<ContextExplorerView project={project} onBackToProjects={noop} onSelectProject={noop} onNavigateToStorage={noop} />);
      await screen.findByText(`${FILE_COUNT} files`);
      view.unmount();
    },
    { iterations: 5, warmupIterations: 1 },
  );

  let mounted: ReturnType<typeof render> | undefined;
  bench(
    'one live check over 2,000 unchanged files (renders committed: see the log)',
    async () => {
      await act(async () => {
        window.dispatchEvent(new Event('focus'));
      });
      await settle(2);
    },
    {
      iterations: 20,
      setup: async () => {
        if (mounted) return;
        new ExplorerBackend(files);
        mounted = render(
          <Profiler id="explorer" onRender={() => (commits += 1)}>
            <ContextExplorerView project={project} onBackToProjects={noop} onSelectProject={noop} onNavigateToStorage={noop} />
          </Profiler>,
        );
        await screen.findByText(`${FILE_COUNT} files`);
        await settle();
        commits = 0;
      },
      teardown: () => {
        console.log(`renders committed by the live checks: ${commits}`);
      },
    },
  );
});
