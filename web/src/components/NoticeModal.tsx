import type { ReactNode } from 'react';
import { Modal } from './Modal';

/** A dialog that only tells something: an icon beside its text, and one button that closes it. */
export function NoticeModal({
  title,
  icon,
  button = '知道了',
  onClose,
  children,
}: {
  title: string;
  icon: ReactNode;
  button?: string;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <Modal
      title={title}
      onClose={onClose}
      footer={
        <button type="button" className="btn btn-primary" onClick={onClose}>
          {button}
        </button>
      }
    >
      <div className="notice-row">
        {icon}
        <div>{children}</div>
      </div>
    </Modal>
  );
}
