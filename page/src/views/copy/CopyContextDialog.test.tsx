import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { PREVIEW_PROJECTS } from '../../api/preview/data';
import type { ContextDestination } from '../../api/types';
import { FakeBridge } from '../../test/fakeBridge';
import { fileContent, renderUi, resource, settle } from '../../test/kit';
import { CopyContextDialog, REMOTE_ONLY_MESSAGE, type CopyContextDialogProps } from './CopyContextDialog';

const DESTINATIONS: ContextDestination[] = [
  { folder: '.agents', displayName: 'Agents', presetType: 'agents', description: '' },
  { folder: '.cursor/rules', displayName: 'Cursor rules', presetType: 'cursor', description: '' },
];

function backend() {
  return FakeBridge.install()
    .respond('get_agent_context_destinations', DESTINATIONS)
    .respond('copy_context_resource', (args: Record<string, unknown>) => ({ status: 'created', sourcePath: args.sourceRelativePath, destinationPath: args.destinationRelativePath, createdFile: null, existingContent: null, message: 'ok' }));
}

const SOURCE = resource('.cursor/rules/lint.mdc');

async function open(overrides: Partial<CopyContextDialogProps> = {}) {
  const props: CopyContextDialogProps = {
    open: true,
    projectId: 'p1',
    isCloudOnly: false,
    source: SOURCE,
    sourceContent: fileContent(SOURCE.relativePath, 'lint everything'),
    snippet: null,
    existingResources: [resource('AGENTS.md'), SOURCE],
    onClose: vi.fn(),
    onSuccess: vi.fn(),
    ...overrides,
  };
  const view = renderUi(<CopyContextDialog {...props} />);
  await settle();
  return { props, ...view };
}

const dialog = () => screen.getByRole('dialog');
const confirm = (name = 'Copy Context') => within(dialog()).getByRole('button', { name });

describe('copy dialog', () => {
  it('copies the whole file into another agent folder, then reports and closes', async () => {
    const bridge = backend();
    const { props } = await open();
    expect(within(dialog()).getByText('Copy to Agent Context')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /^\.agents\//, pressed: true })).toBeInTheDocument();
    expect(within(dialog()).getByText('.agents/lint.mdc')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Copy with same directory order (.cursor/rules/lint.mdc)' }));
    fireEvent.click(confirm());
    await waitFor(() => expect(props.onClose).toHaveBeenCalled());
    expect(bridge.callsNamed('copy_context_resource')[0].args).toEqual({
      projectId: 'p1',
      sourceRelativePath: '.cursor/rules/lint.mdc',
      destinationRelativePath: '.agents/rules/lint.mdc',
      content: 'lint everything',
      mode: 'create_new',
    });
    expect(props.onSuccess).toHaveBeenCalledWith(expect.objectContaining({ destinationPath: '.agents/rules/lint.mdc' }));
  });

  it('starts at the folder chosen at the previous opening until the destinations arrive', async () => {
    const bridge = FakeBridge.install().respond('get_agent_context_destinations', () => new Promise(() => undefined));
    const { props, rerender } = await open({ source: null });
    expect(within(dialog()).getByText('.cursor/rules/context.md')).toBeInTheDocument();
    expect(confirm()).toBeDisabled();
    bridge.respond('get_agent_context_destinations', DESTINATIONS);
    rerender(<CopyContextDialog {...props} open={false} />);
    rerender(<CopyContextDialog {...props} open />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /^\.cursor\/rules\// }));
    rerender(<CopyContextDialog {...props} open={false} />);
    bridge.respond('get_agent_context_destinations', () => new Promise(() => undefined));
    rerender(<CopyContextDialog {...props} open />);
    expect(within(dialog()).getByText('.cursor/rules/context.md')).toBeInTheDocument();
  });

  it('treats a snippet of blanks as a whole-file copy', async () => {
    backend();
    await open({ snippet: '   ' });
    expect(within(dialog()).getByText('Copy to Agent Context')).toBeInTheDocument();
    expect(within(dialog()).getByText(/Source File:/)).toBeInTheDocument();
  });

  it('appends a snippet to the chosen file, sending the snippet and no source', async () => {
    const bridge = backend();
    const { props } = await open({ snippet: 'Always run the linter.' });
    expect(within(dialog()).getByText('Copy Selection to Context')).toBeInTheDocument();
    fireEvent.change(screen.getByRole('combobox', { name: 'Choose Target Context File' }), { target: { value: '.cursor/rules/lint.mdc' } });
    fireEvent.click(confirm('Append to File'));
    await waitFor(() => expect(props.onSuccess).toHaveBeenCalled());
    expect(bridge.callsNamed('copy_context_resource')[0].args).toEqual({
      projectId: 'p1',
      sourceRelativePath: null,
      destinationRelativePath: '.cursor/rules/lint.mdc',
      content: 'Always run the linter.',
      mode: 'append',
    });
  });

  it('has nothing to append to without existing files until "Create New Context File" is chosen', async () => {
    backend();
    await open({ snippet: 'snippet', existingResources: [] });
    expect(within(dialog()).getByText(/No existing context files found in project/)).toBeInTheDocument();
    expect(confirm('Append to File')).toBeDisabled();
    fireEvent.click(screen.getByRole('radio', { name: /Create New Context File/ }));
    expect(confirm()).toBeEnabled();
  });

  it('starts a cloud-only copy in custom mode and refuses a relative destination', async () => {
    const bridge = backend();
    await open({ isCloudOnly: true });
    const field = screen.getByRole('textbox', { name: 'Custom Destination Path' });
    fireEvent.change(field, { target: { value: '.agents/lint.mdc' } });
    fireEvent.click(confirm());
    expect(await within(dialog()).findByText(REMOTE_ONLY_MESSAGE)).toBeInTheDocument();
    expect(bridge.callsNamed('copy_context_resource')).toEqual([]);
    fireEvent.change(field, { target: { value: 'D:\\work\\lint.mdc' } });
    fireEvent.click(confirm());
    await waitFor(() => expect(bridge.callsNamed('copy_context_resource')).toHaveLength(1));
  });

  it('offers the other registered projects with a folder here, and copies into the chosen one by its folder', async () => {
    const [DOCS, NOTES] = PREVIEW_PROJECTS;
    const bridge = backend().respond('list_projects', PREVIEW_PROJECTS);
    const { props } = await open({ projectId: DOCS.id });
    const target = within(dialog()).getByRole('combobox', { name: 'Target Project' });
    expect(within(target).getAllByRole('option').map((option) => option.textContent)).toEqual(['This project', 'scratch-notes (/home/preview/code/scratch-notes)']);
    fireEvent.change(target, { target: { value: NOTES.id } });
    expect(within(dialog()).getByText('/home/preview/code/scratch-notes/.agents/lint.mdc')).toBeInTheDocument();
    fireEvent.click(confirm());
    await waitFor(() => expect(props.onClose).toHaveBeenCalled());
    expect(bridge.callsNamed('copy_context_resource')[0].args).toMatchObject({ projectId: DOCS.id, destinationRelativePath: '/home/preview/code/scratch-notes/.agents/lint.mdc' });
  });

  it('lets a cloud-only workspace copy into another project without a typed path', async () => {
    const [, NOTES, AGENTS] = PREVIEW_PROJECTS;
    const bridge = backend().respond('list_projects', PREVIEW_PROJECTS);
    await open({ projectId: AGENTS.id, isCloudOnly: true });
    fireEvent.change(within(dialog()).getByRole('combobox', { name: 'Target Project' }), { target: { value: NOTES.id } });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Use Recognized Folders' }));
    fireEvent.click(confirm());
    await waitFor(() => expect(bridge.callsNamed('copy_context_resource')).toHaveLength(1));
    expect(bridge.callsNamed('copy_context_resource')[0].args).toMatchObject({ destinationRelativePath: '/home/preview/code/scratch-notes/.agents/lint.mdc' });
  });

  it('shows both contents on a collision, then overwrites or saves under the proposed name', async () => {
    const bridge = backend();
    bridge.respond('copy_context_resource', (args: Record<string, unknown>) =>
      args.mode === 'create_new' && args.destinationRelativePath === '.agents/lint.mdc'
        ? { status: 'collision_detected', sourcePath: null, destinationPath: '.agents/lint.mdc', createdFile: null, existingContent: 'old rule', message: 'exists' }
        : { status: 'created', sourcePath: null, destinationPath: args.destinationRelativePath, createdFile: null, existingContent: null, message: 'ok' },
    );
    const { props } = await open();
    fireEvent.click(confirm());
    expect(await within(dialog()).findByText('File Collision Detected')).toBeInTheDocument();
    expect(within(dialog()).getByText('old rule')).toBeInTheDocument();
    expect(within(dialog()).getByText('lint everything')).toBeInTheDocument();
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Rename File (e.g. file-copy.md)' }));
    const rename = screen.getByRole('textbox', { name: 'New Destination Path' });
    expect(rename).toHaveValue('.agents/lint-copy.mdc');
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Save with New Name' }));
    await waitFor(() => expect(props.onSuccess).toHaveBeenCalledWith(expect.objectContaining({ destinationPath: '.agents/lint-copy.mdc' })));
    expect(bridge.callsNamed('copy_context_resource').map((call) => call.args.mode)).toEqual(['create_new', 'create_new']);
  });

  // Fault: the overwrite named no text, so a save made while the collision was shown was replaced.
  it.each([
    ['names the text it showed', 'f0'.repeat(32), { existingHash: 'f0'.repeat(32) }],
    ['sends no hash when the answer carried none', undefined, {}],
  ])('overwrites the collision\'s destination with mode overwrite and %s', async (_, existingHash, sentHash) => {
    const bridge = backend();
    bridge.respond('copy_context_resource', (args: Record<string, unknown>) =>
      args.mode === 'overwrite'
        ? { status: 'overwritten', destinationPath: args.destinationRelativePath, message: 'ok' }
        : { status: 'collision_detected', destinationPath: '.agents/lint.mdc', existingContent: '', existingHash, message: 'exists' },
    );
    const { props } = await open();
    fireEvent.click(confirm());
    await within(dialog()).findByText('— (Empty File) —');
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Overwrite Destination' }));
    await waitFor(() => expect(props.onClose).toHaveBeenCalled());
    const sent = bridge.callsNamed('copy_context_resource')[1].args;
    expect(sent).toMatchObject({ destinationRelativePath: '.agents/lint.mdc', mode: 'overwrite', ...sentHash });
    if (existingHash === undefined) expect(sent).not.toHaveProperty('existingHash');
  });

  it.each([
    [{ code: 'INVALID_PATH', message: "Cannot copy into secret or sensitive file path: '.env'" }, "Cannot copy into secret or sensitive file path: '.env'"],
    [{ message: '' }, 'Failed to copy context resource'],
  ])('shows the failure %j in the dialog and stays open', async (failure, text) => {
    const bridge = backend();
    bridge.fail('copy_context_resource', failure);
    const { props } = await open();
    fireEvent.click(confirm());
    expect(await within(dialog()).findByText(text)).toBeInTheDocument();
    expect(props.onClose).not.toHaveBeenCalled();
  });
});
