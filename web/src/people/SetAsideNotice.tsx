// The notice of local changes set aside: files of this computer's copy that
// could not be read or applied, and what each held. It lasts (in the sync
// indicator) until the user hides it; the files stay where they are.
import { memo } from 'react';
import { Icon } from '../icons';
import { Modal, useDialogTitleId } from '../ui';
import type { SetAsideFile } from '../types';

export const SET_ASIDE_LABEL = 'Changes set aside';

/** The toast that announces files newly set aside; the indicator keeps the notice. */
export const SET_ASIDE_ANNOUNCEMENT = `Some local changes could not be read and were set aside: see “${SET_ASIDE_LABEL}” at the top.`;

/** What one file was, whether anything is missing because of it, and what to do with it. */
export function setAsideText(file: SetAsideFile): { what: string; held: string } {
  if (file.kind === 'local_boards') {
    return {
      what: 'The boards you made before signing in could not be read. The file is left as it is.',
      held: 'Keep it: it may be the only copy of those boards.',
    };
  }
  const what = 'Part of this computer’s copy of your boards could not be read, so it was set aside and not used.';
  switch (file.unsent) {
    case 'none':
      return { what, held: 'Nothing is missing: every edit in it had reached the cloud. You may delete the file.' };
    case 'some':
      return {
        what,
        held: 'It holds edits that had not reached the cloud, and they may be missing from your boards. '
          + 'Keep the file: it is the only copy of them.',
      };
    default:
      return {
        what,
        held: 'Too little of it could be read to tell whether it held edits that had not reached the cloud. '
          + 'Keep the file until you have checked your boards.',
      };
  }
}

/** A stable key of the files told, to announce a new set once. */
export const setAsideKey = (files: SetAsideFile[]) => files.map((f) => f.path).join('\n');

function Title() {
  return <h2 id={useDialogTitleId()}>Local changes set aside</h2>;
}

const FileNotice = memo(function FileNotice({ file }: { file: SetAsideFile }) {
  const { what, held } = setAsideText(file);
  return (
    <li className={`set-aside-file ${file.unsent}`}>
      <p>{what}</p>
      <p className="set-aside-held">{held}</p>
      <p className="set-aside-path">File: <code>{file.path}</code></p>
    </li>
  );
});

/** The indicator's dialog: every file with what it held; hiding the warning leaves the files as they are. */
export function SetAsideDialog({ files, onHide, onClose }: {
  files: SetAsideFile[]; onHide: () => void; onClose: () => void;
}) {
  return (
    <Modal onClose={onClose} className="set-aside-dialog">
      <div className="set-aside-head">
        <span className="set-aside-icon"><Icon name="warning" size={20} /></span>
        <Title />
      </div>
      <ul className="set-aside-files">
        {files.map((f) => <FileNotice key={f.path} file={f} />)}
      </ul>
      <p className="hint">Hiding the warning leaves the files where they are.</p>
      <div className="set-aside-actions">
        <button type="button" className="btn ghost" onClick={onClose}>Close</button>
        <button type="button" className="btn primary" onClick={onHide}>Hide this warning</button>
      </div>
    </Modal>
  );
}
