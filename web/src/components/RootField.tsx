// The game-root field. Typing only edits a draft; the root changes on Enter, when the field
// loses the focus, or from the folder picker, so the partial paths of a path being typed never
// reach the instance listing (which prepares the folder it is given as a game root). A commit
// the owner refuses (its promise answers false) puts the committed value back in the field.

import { useState, type ReactNode } from 'react';
import { FolderOpen, FolderSearch } from 'lucide-react';
import { backendApi } from '../api/backendApi';
import { userMessage } from '../state/errors';

export const ROOT_PICK_TITLE = '选择游戏存储根目录 (.quarn / .minecraft)';

export function RootField({
  value,
  onCommit,
  onError,
  label = '游戏存储根目录',
  children,
  picker = 'plain',
}: {
  value: string;
  onCommit: (root: string) => void | Promise<boolean>;
  onError: (message: string) => void;
  /** The field's accessible name. */
  label?: string;
  /** Further buttons after the picker (such as one that opens the folder). */
  children?: ReactNode;
  /** The picker button's look: the settings page's plain one, or the first-run wizard's. */
  picker?: 'plain' | 'wizard';
}) {
  const [draft, setDraft] = useState(value);
  // A new committed value (from here or elsewhere) replaces the draft.
  const [shown, setShown] = useState(value);
  if (shown !== value) {
    setShown(value);
    setDraft(value);
  }

  const send = (next: string) => {
    const answer = onCommit(next);
    if (answer instanceof Promise) void answer.then((kept) => !kept && setDraft(value));
  };

  const commit = () => {
    const next = draft.trim();
    if (next === '') setDraft(value);
    else if (next !== value) send(next);
  };

  const pick = async () => {
    try {
      const path = await backendApi.pickFolder(ROOT_PICK_TITLE);
      if (path) {
        setDraft(path);
        if (path !== value) send(path);
      }
    } catch (e) {
      onError(userMessage(e));
    }
  };

  return (
    <div className="row-inline root-field">
      <input
        className="input grow"
        value={draft}
        aria-label={label}
        spellCheck={false}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
          else if (e.key === 'Escape') setDraft(value);
        }}
      />
      <button
        type="button"
        className={picker === 'wizard' ? 'btn btn-ghost' : 'btn'}
        onClick={() => void pick()}
      >
        {picker === 'wizard' ? <FolderOpen size={15} /> : <FolderSearch size={15} />}
        {picker === 'wizard' ? ' 更改目录…' : '选择目录…'}
      </button>
      {children}
    </div>
  );
}
