import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { PREVIEW_PROJECTS } from '../../api/preview/data';
import { FakeBridge } from '../../test/fakeBridge';
import { renderUi, settle } from '../../test/kit';
import { CopyFolderDialog, type CopyFolderDialogProps } from './CopyFolderDialog';

const [DOCS, NOTES, AGENTS] = PREVIEW_PROJECTS;

async function open(projects = PREVIEW_PROJECTS, overrides: Partial<CopyFolderDialogProps> = {}) {
  const bridge = FakeBridge.install()
    .respond('list_projects', projects)
    .respond('copy_context_folder', (args: Record<string, unknown>) => ({ sourceFolder: args.sourceFolderRelativePath, targetFolder: args.targetFolderRelativePath, targetProjectPath: '/t', filesCopied: 2, filesSkipped: 0, copiedFiles: [], skippedFiles: [], message: 'ok' }));
  const props: CopyFolderDialogProps = { open: true, sourceProjectId: DOCS.id, sourceProjectName: 'marrowquill-docs', sourceFolderPath: '.cursor/rules', onClose: vi.fn(), onSuccess: vi.fn(), ...overrides };
  renderUi(<CopyFolderDialog {...props} />);
  await settle();
  return { bridge, props, dialog: screen.getByRole('dialog', { name: 'Copy Context Folder to Project' }) };
}

describe('copy folder dialog', () => {
  it('proposes the first other project and the same folder name, and copies into it', async () => {
    const { bridge, props, dialog } = await open();
    const select = within(dialog).getByRole('combobox', { name: /Select Target Workspace/ });
    expect(select).toHaveValue(NOTES.id);
    expect(within(select).getAllByRole('option').map((option) => option.textContent)).toEqual([
      'Choose destination workspace...',
      'scratch-notes (/home/preview/code/scratch-notes)',
      'team-agents (Cloud-only)',
    ]);
    expect(within(dialog).getByRole('textbox', { name: 'Destination Folder Name (relative):' })).toHaveValue('.cursor/rules');
    fireEvent.click(within(dialog).getByRole('checkbox', { name: /Overwrite existing destination files/ }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Copy Folder Context' }));
    await waitFor(() => expect(props.onClose).toHaveBeenCalled());
    expect(bridge.callsNamed('copy_context_folder')[0].args).toEqual({
      sourceProjectId: DOCS.id,
      sourceFolderRelativePath: '.cursor/rules',
      targetProjectId: NOTES.id,
      targetProjectPath: null,
      targetFolderRelativePath: '.cursor/rules',
      overwrite: true,
    });
    expect(props.onSuccess).toHaveBeenCalled();
  });

  it('starts with a folder on disk when the source is the only project', async () => {
    const { dialog } = await open([DOCS]);
    expect(within(dialog).getByRole('radio', { name: /Local Folder on Disk/ })).toHaveAttribute('aria-checked', 'true');
    const copy = within(dialog).getByRole('button', { name: 'Copy Folder Context' });
    expect(copy).toBeDisabled();
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Destination Project / Folder Path:' }), { target: { value: ' /tmp/out ' } });
    expect(copy).toBeEnabled();
    fireEvent.click(within(dialog).getByRole('radio', { name: /Tracked Project/ }));
    expect(within(dialog).getByText(/No other tracked workspaces found/)).toBeInTheDocument();
  });

  it('sends a typed folder on disk and no target project', async () => {
    const { bridge, dialog } = await open([DOCS, AGENTS]);
    fireEvent.click(within(dialog).getByRole('radio', { name: /Local Folder on Disk/ }));
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Destination Project / Folder Path:' }), { target: { value: ' /tmp/out ' } });
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Destination Folder Name (relative):' }), { target: { value: ' .agents ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Copy Folder Context' }));
    await waitFor(() => expect(bridge.callsNamed('copy_context_folder')).toHaveLength(1));
    expect(bridge.callsNamed('copy_context_folder')[0].args).toMatchObject({ targetProjectId: null, targetProjectPath: '/tmp/out', targetFolderRelativePath: '.agents', overwrite: false });
  });

  it('names each file a copy left out with its reason, and closes on Done', async () => {
    const { bridge, props, dialog } = await open();
    bridge.respond('copy_context_folder', {
      sourceFolder: '.cursor/rules',
      targetFolder: '.cursor/rules',
      targetProjectPath: '/home/preview/code/scratch-notes',
      filesCopied: 2,
      filesSkipped: 2,
      copiedFiles: ['.cursor/rules/a.mdc', '.cursor/rules/b.mdc'],
      skippedFiles: ['.cursor/rules/logo.png', '.cursor/rules/lint.mdc'],
      skipReasons: [
        { relativePath: '.cursor/rules/logo.png', reason: 'not a text file (binary or not UTF-8): only text is copied' },
        { relativePath: '.cursor/rules/lint.mdc', reason: 'a file already exists there; copy again with overwrite on to replace it' },
      ],
      message: 'Successfully copied 2 context files',
    });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Copy Folder Context' }));
    const list = await within(dialog).findByRole('list', { name: 'Not copied' });
    expect(within(list).getAllByRole('listitem').map((item) => item.textContent)).toEqual([
      '.cursor/rules/logo.pngnot a text file (binary or not UTF-8): only text is copied',
      '.cursor/rules/lint.mdca file already exists there; copy again with overwrite on to replace it',
    ]);
    expect(within(dialog).getByText(/Copied 2 files of/)).toHaveTextContent('Copied 2 files of .cursor/rules/ to /home/preview/code/scratch-notes. 2 files were not copied');
    expect(props.onSuccess).toHaveBeenCalledTimes(1);
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Done' }));
    expect(props.onClose).toHaveBeenCalled();
  });

  it('keeps the dialog open with the failure', async () => {
    const { bridge, props, dialog } = await open();
    bridge.fail('copy_context_folder', { code: 'NOT_FOUND', message: "Source folder '.cursor/rules' does not exist in source project" });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Copy Folder Context' }));
    expect(await within(dialog).findByText("Source folder '.cursor/rules' does not exist in source project")).toBeInTheDocument();
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Destination Folder Name (relative):' }), { target: { value: '  ' } });
    expect(within(dialog).getByRole('button', { name: 'Copy Folder Context' })).toBeDisabled();
  });
});
