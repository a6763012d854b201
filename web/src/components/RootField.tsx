// The game-root field. Typing only edits a draft; the root changes on Enter, when the field
// loses the focus, or from the folder picker, so the partial paths of a path being typed never
// reach the instance listing (which prepares the folder it is given as a game root). A commit
// the owner refuses (its promise answers false) puts the committed value back in the field.
// An edit that ends on the committed value (typed again, picked again, or Escape) is committed
// too, so the owner can take back what it said of a refused one; so is Enter on the committed
// value that a refusal put back, which the browser does not count as an edit when it is typed
// over with the same text.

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
  // Whether the draft was typed in since the last commit.
  const [edited, setEdited] = useState(false);
  // Whether the owner refused the last commit (and the field shows the committed value again).
  const [refused, setRefused] = useState(false);
  // A new committed value (from here or elsewhere) replaces the draft.
  const [shown, setShown] = useState(value);
  if (shown !== value) {
    setShown(value);
    setDraft(value);
    setEdited(false);
    setRefused(false);
  }

  const send = (next: string) => {
    setEdited(false);
    setRefused(false);
    const answer = onCommit(next);
    if (answer instanceof Promise)
      void answer.then((kept) => {
        if (kept) return;
        setDraft(value);
        setRefused(true);
      });
  };

  // Enter commits the committed value again after a refusal; leaving the field does not, so the
  // refusal stays in sight until the player acts on it.
  const commit = (enter: boolean) => {
    const next = draft.trim();
    if (next === '') {
      setDraft(value);
      setEdited(false);
    } else if (next !== value || edited || (enter && refused)) send(next);
  };

  const revert = () => {
    setDraft(value);
    if (edited || refused) send(value);
  };

  const pick = async () => {
    try {
      const path = await backendApi.pickFolder(ROOT_PICK_TITLE);
      if (path) {
        setDraft(path);
        send(path);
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
        onChange={(e) => {
          setDraft(e.target.value);
          setEdited(true);
        }}
        onBlur={() => commit(false)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit(true);
          else if (e.key === 'Escape') revert();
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
