// The market's cards and dialogs: a project's icon and source tag, its install button and its
// detail with the gallery and game versions.

import { useEffect, useState, type ReactNode } from 'react';
import { Download, LoaderCircle } from 'lucide-react';
import type { MarketItem } from '../api/types';
import { BusyButton } from '../components/Controls';
import { ErrorNotice } from '../components/ErrorNotice';
import { Modal } from '../components/Modal';
import { useAppModel } from '../state/app';
import { failedText } from '../state/errors';
import { formatCount } from '../state/format';
import { useRequest } from '../state/request';
import { useStore } from '../state/store';

/** Gallery images and game versions the detail shows at most. */
export const MAX_GALLERY = 8;
export const MAX_VERSIONS = 18;

/** The project's icon; its first letter when it has none or the image fails to load. */
export function ItemIcon({ item, size }: { item: MarketItem; size?: 'big' }) {
  const cls = `res-icon${size === 'big' ? ' big' : ''}`;
  const [failed, setFailed] = useState<string | null>(null);
  if (item.icon_url && failed !== item.icon_url)
    return <img className={cls} src={item.icon_url} alt="" loading="lazy" onError={() => setFailed(item.icon_url)} />;
  return (
    <span className={`${cls} placeholder`} aria-hidden="true">
      {Array.from(item.title || '?')[0]}
    </span>
  );
}

export function sourceTag(item: MarketItem, long: boolean) {
  const cf = item.platform === 'curseforge';
  return (
    <span className={`src-tag ${cf ? 'src-curseforge' : 'src-modrinth'}`}>
      {long ? (cf ? 'CurseForge' : 'Modrinth') : cf ? 'CF' : 'MR'}
    </span>
  );
}

/** An item's install button, which waits while that item's install runs. */
export function InstallButton({ item, label, onInstall }: { item: MarketItem; label: string; onInstall: (item: MarketItem) => void }) {
  const app = useAppModel();
  const busy = useStore(app.market.installing).has(item.uid);
  // One button in both states, so the focus stays on it while the install runs.
  return (
    <BusyButton className="btn btn-primary btn-sm" busy={busy} onClick={() => onInstall(item)}>
      {busy ? <LoaderCircle size={14} className="spin" /> : <Download size={14} />}
      {busy ? '安装中…' : label}
    </BusyButton>
  );
}

/** One project's detail: its summaries, then its gallery and game versions as they arrive. */
export function DetailDialog({ item, installButton, onClose }: { item: MarketItem; installButton: ReactNode; onClose: () => void }) {
  const app = useAppModel();
  const [detail, loadDetail] = useRequest(app.api.marketDetail);
  useEffect(() => {
    void loadDetail(item.platform, item.id);
  }, [loadDetail, item.platform, item.id]);

  return (
    <Modal
      wide
      title={item.title}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            关闭
          </button>
          {installButton}
        </>
      }
    >
      <div className="detail-box">
        <div className="res-card-top">
          {item.icon_url && <ItemIcon item={item} size="big" />}
          <strong>{item.title}</strong>
          {sourceTag(item, true)}
        </div>
        <div className="muted small">
          作者：{item.author} · 总下载：{formatCount(item.downloads)} · 分类：
          {item.categories.join(' / ')}
        </div>
        {item.cn_summary && <p>{item.cn_summary}</p>}
        <p className="muted">{item.summary}</p>
        {detail.loading ? (
          <span className="muted small detail-wait">
            <LoaderCircle size={15} className="spin" /> 正在加载截图画廊与支持版本…
          </span>
        ) : detail.error !== null ? (
          <ErrorNotice
            compact
            testId="detail-error"
            text={failedText('加载截图与支持版本', detail.error)}
            onRetry={() => void loadDetail(item.platform, item.id)}
          />
        ) : detail.data ? (
          <>
            {Array.isArray(detail.data.gallery) && detail.data.gallery.length > 0 && (
              <div className="detail-gallery">
                {detail.data.gallery.slice(0, MAX_GALLERY).map((g, i) => (
                  <img key={`${g.url}-${i}`} src={g.url} alt={g.title || ''} loading="lazy" />
                ))}
              </div>
            )}
            {Array.isArray(detail.data.game_versions) && detail.data.game_versions.length > 0 && (
              <p className="small" data-testid="detail-versions">
                支持的游戏版本：{detail.data.game_versions.slice(0, MAX_VERSIONS).join('、')}
              </p>
            )}
          </>
        ) : null}
      </div>
    </Modal>
  );
}
