// The one dialog that gives something a new name (an instance, a world). One save runs at a
// time: a second click or Enter while the first is under way sends nothing. A refusal stays in
// the dialog, under the field, and the focus goes back to the field to mend the name.

import { useId, useRef, useState } from 'react';
import { LoaderCircle } from 'lucide-react';
import { Modal } from '../components/Modal';
import { userMessage } from '../state/errors';

export function RenameDialog({
  title,
  label,
  initial,
  saveLabel,
  onSave,
  onClose,
}: {
  title: string;
  label: string;
  initial: string;
  saveLabel: string;
  /** Renames to the trimmed name; rejects with the refusal. The dialog closes when it resolves. */
  onSave: (name: string) => Promise<void>;
  onClose: () => void;
}) {
  const [name, setName] = useState(initial);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  const errorId = useId();

  const save = async () => {
    const wanted = name.trim();
    if (!wanted || running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await onSave(wanted);
    } catch (e) {
      running.current = false;
      setBusy(false);
      setError(userMessage(e));
      input.current?.focus();
      return;
    }
    onClose();
  };

  return (
    <Modal
      title={title}
      onClose={onClose}
      initialFocus={input}
      footer={
        <>
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            取消
          </button>
          <button type="button" className="btn btn-primary" aria-disabled={busy} onClick={() => void save()}>
            {busy && <LoaderCircle size={15} className="spin" />}
            {saveLabel}
          </button>
        </>
      }
    >
      <label className="field">
        <span>{label}</span>
        <input
          ref={input}
          className="input"
          value={name}
          aria-invalid={error !== null}
          aria-describedby={error !== null ? errorId : undefined}
          onChange={(e) => {
            setName(e.target.value);
            setError(null);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void save();
          }}
        />
      </label>
      {error !== null && (
        <p id={errorId} className="danger-text small" role="alert">
          {error}
        </p>
      )}
    </Modal>
  );
}
