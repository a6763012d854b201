// The game-root field. Typing only edits a draft; the root changes on Enter, when the field
// loses the focus, or from the folder picker, so the partial paths of a path being typed never
// reach the instance listing (which prepares the folder it is given as a game root).

import { useState, type ReactNode } from 'react';
import { FolderSearch } from 'lucide-react';
import { backendApi } from '../api/backendApi';
import { userMessage } from '../state/errors';

export const ROOT_PICK_TITLE = '选择游戏存储根目录 (.quarn / .minecraft)';

export function RootField({
  value,
  onCommit,
  onError,
  children,
}: {
  value: string;
  onCommit: (root: string) => void;
  onError: (message: string) => void;
  /** Further buttons after the picker (such as one that opens the folder). */
  children?: ReactNode;
}) {
  const [draft, setDraft] = useState(value);
  // A new committed value (from here or elsewhere) replaces the draft.
  const [shown, setShown] = useState(value);
  if (shown !== value) {
    setShown(value);
    setDraft(value);
  }

  const commit = () => {
    const next = draft.trim();
    if (next === '') setDraft(value);
    else if (next !== value) onCommit(next);
  };

  const pick = async () => {
    try {
      const path = await backendApi.pickFolder(ROOT_PICK_TITLE);
      if (path) {
        setDraft(path);
        if (path !== value) onCommit(path);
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
        spellCheck={false}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
          else if (e.key === 'Escape') setDraft(value);
        }}
      />
      <button type="button" className="btn" onClick={() => void pick()}>
        <FolderSearch size={15} />
        选择目录…
      </button>
      {children}
    </div>
  );
}
