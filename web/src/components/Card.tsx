import type { ReactNode } from 'react';

export function Card({ title, icon, actions, children }: {
  title: string;
  icon?: ReactNode;
  actions?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="card">
      <header className="card-head">
        {icon}
        <h2>{title}</h2>
        <div className="card-actions">{actions}</div>
      </header>
      <div className="card-body">{children}</div>
    </section>
  );
}
