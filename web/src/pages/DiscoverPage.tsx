// The resource market: Modrinth and CurseForge content in six kinds, searched with a data-source
// switch, categories, suggested keywords and an order, filtered to the selected instance, page
// by page; an item's detail with its screenshots and game versions; installs into the selected
// instance (a data pack into one of its worlds) or, for a modpack, as a new instance.

import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent, type ReactNode } from 'react';
import {
  Compass,
  Database,
  Download,
  Eye,
  Flame,
  Globe,
  LoaderCircle,
  Map as MapIcon,
  Package,
  Search,
  Sparkles,
  TriangleAlert,
  type LucideIcon,
} from 'lucide-react';
import type { MarketItem } from '../api/types';
import { Segmented, SideItem } from '../components/Controls';
import { ErrorNotice } from '../components/ErrorNotice';
import { Modal } from '../components/Modal';
import { CardGridSkeleton } from '../components/Skeleton';
import { useAppModel, useCurrentInstance, useInstances, useSettings } from '../state/app';
import { tidyMessage, userMessage } from '../state/errors';
import { formatCount, loaderName } from '../state/format';
import {
  buildSearchReq,
  createMarketResults,
  hotModKeywords,
  hotWorldKeywords,
  isMarketKind,
  marketCategories,
  marketKinds,
  platformOptions,
  sortOptions,
  worldChoices,
  type MarketKind,
  type SearchChoice,
} from '../state/market';
import { useRequest } from '../state/request';
import { useStore } from '../state/store';
import { InstancesError } from './InstancesError';
import './DiscoverPage.css';

const kindIcons: Record<MarketKind, LucideIcon> = {
  mod: Package,
  world: MapIcon,
  modpack: Compass,
  resourcepack: Globe,
  shader: Sparkles,
  datapack: Database,
};

/** Gallery images and game versions the detail shows at most. */
export const MAX_GALLERY = 8;
export const MAX_VERSIONS = 18;

/** The project's icon; its first letter when it has none or the image fails to load. */
function ItemIcon({ item, size }: { item: MarketItem; size?: 'big' }) {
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

function sourceTag(item: MarketItem, long: boolean) {
  const cf = item.platform === 'curseforge';
  return (
    <span className={`src-tag ${cf ? 'src-curseforge' : 'src-modrinth'}`}>
      {long ? (cf ? 'CurseForge' : 'Modrinth') : cf ? 'CF' : 'MR'}
    </span>
  );
}

export function DiscoverPage({ kind, query }: { kind?: string; query?: string }) {
  const app = useAppModel();
  const settings = useSettings();
  const instances = useInstances();
  const target = useCurrentInstance();

  const [marketKind, setMarketKind] = useState<MarketKind>(isMarketKind(kind) ? kind : 'mod');
  const [platform, setPlatform] = useState('all');
  const [category, setCategory] = useState('all');
  const [searchText, setSearchText] = useState(query ?? '');
  const [sortBy, setSortBy] = useState('downloads');
  // Decided once, when the page opens.
  const [onlyCompatible, setOnlyCompatible] = useState(() => target !== null && target.loader !== 'Vanilla');

  const [results] = useState(() => createMarketResults(app.api));
  // A search that answers after the page was left reports nothing.
  useEffect(() => () => results.cancel(), [results]);
  const res = useStore(results.state);
  const installing = useStore(app.market.installing);

  const [detailItem, setDetailItem] = useState<MarketItem | null>(null);
  const [saves, loadSaves, savesRequest] = useRequest(app.api.listFiles);
  const [targetSave, setTargetSave] = useState('');

  // The text of the search box is read when a search runs; typing alone never searches.
  const textRef = useRef(searchText);
  // The instance list is read again every few seconds: only a change of the instance itself
  // makes a new search.
  const targetId = target?.id ?? null;
  const targetVersion = target?.game_version ?? '';
  const targetLoader = target?.loader ?? '';
  const choice = useCallback(
    (text: string): SearchChoice => ({
      kind: marketKind,
      platform,
      category,
      sort: sortBy,
      text,
      onlyCompatible,
      target: targetId === null ? null : { game_version: targetVersion, loader: targetLoader },
    }),
    [marketKind, platform, category, sortBy, onlyCompatible, targetId, targetVersion, targetLoader],
  );
  const runSearch = useCallback(
    (text: string = textRef.current) => {
      void results.search(buildSearchReq(choice(text), 0)).then((outcome) => {
        // Only this search's own failure: one superseded meanwhile reports nothing.
        const error = outcome === 'failed' ? results.state.get().error : null;
        if (error) {
          app.log.push('error', `获取资源列表失败：${error}`);
          app.toasts.show(`获取资源列表失败：${userMessage(error)}`, 'error');
        }
      });
    },
    [results, choice, app],
  );

  // A new search for a new kind, source, category, filter, order or instance.
  useEffect(() => {
    runSearch();
  }, [runSearch]);

  const root = settings.root;
  useEffect(() => {
    if (marketKind !== 'datapack' || !targetId) return;
    // The worlds listed for another instance or root are never offered (nor installed into) here,
    // not while this one's list loads nor when it cannot be read.
    savesRequest.reset();
    void loadSaves(root, targetId, 'saves');
  }, [marketKind, targetId, root, loadSaves, savesRequest]);

  const setText = (text: string) => {
    textRef.current = text;
    setSearchText(text);
  };
  const chooseKind = (k: MarketKind) => {
    setText('');
    setCategory('all');
    setMarketKind(k);
    // The kind shown again with nothing else changed makes no automatic search: the results
    // must still follow the emptied box.
    if (k === marketKind && category === 'all') runSearch('');
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    runSearch();
  };
  const searchFor = (text: string) => {
    setText(text);
    runSearch(text);
  };

  const openDetail = (item: MarketItem) => setDetailItem(item);

  const worlds = useMemo(() => worldChoices(saves.data), [saves.data]);
  const chosenSave = worlds.some((w) => w.file_name === targetSave) ? targetSave : (worlds[0]?.file_name ?? '');

  const install = (item: MarketItem) => {
    if (marketKind === 'modpack') void app.market.installModpack(item);
    else void app.market.installInto(item, marketKind, target, chosenSave);
  };

  const world = marketKind === 'world';
  const filterLoader = marketKind === 'mod' && target && target.loader !== 'Vanilla' ? ` ${target.loader}` : '';
  const installLabel = world ? '安装地图' : '一键安装';
  const moreShown = res.hits.length > 0 && res.hits.length < res.totalHits;

  const installButton = (item: MarketItem, label: string) =>
    installing.has(item.uid) ? (
      <button type="button" className="btn btn-primary btn-sm" disabled>
        <LoaderCircle size={14} className="spin" />
        安装中…
      </button>
    ) : (
      <button type="button" className="btn btn-primary btn-sm" onClick={() => install(item)}>
        <Download size={14} />
        {label}
      </button>
    );

  return (
    <div className="split-page discover-page">
      <div className="sub-side">
        <div className="sub-sec-title">资源专区</div>
        {marketKinds.map(({ value, label }) => {
          const Icon = kindIcons[value];
          return (
            <SideItem key={value} active={marketKind === value} onClick={() => chooseKind(value)}>
              <Icon size={17} />
              {label}
            </SideItem>
          );
        })}

        <div className="side-filter-box">
          <div className="sub-sec-title">数据来源</div>
          <Segmented
            value={world ? 'curseforge' : platform}
            options={platformOptions.map((o) => ({ ...o, disabled: world && o.value !== 'curseforge' }))}
            // Worlds always come from CurseForge; the choice kept for the other kinds stays as it was.
            onChange={(value) => {
              if (!world) setPlatform(value);
            }}
          />
          <p className="muted tiny">CurseForge + Modrinth 合计收录超 25 万款资源，已启用中文自动翻译</p>
        </div>

        {instances.length === 0 && marketKind !== 'modpack' && <InstancesError compact />}
        {instances.length > 0 && marketKind !== 'modpack' && (
          <div className="side-filter-box">
            <div className="sub-sec-title">安装到客户端</div>
            <select
              className="input input-sm"
              aria-label="安装到客户端"
              value={target?.id ?? ''}
              onChange={(e) => app.settings.setSettings({ selected: e.target.value })}
            >
              {instances.map((i) => (
                <option key={i.id} value={i.id}>
                  {i.id} ({loaderName(i.loader)})
                </option>
              ))}
            </select>
            <label className="check-label">
              <input type="checkbox" checked={onlyCompatible} onChange={(e) => setOnlyCompatible(e.target.checked)} />
              仅显示适配 {target?.game_version}
              {filterLoader}
            </label>
          </div>
        )}

        {marketKind === 'datapack' && target && (
          <div className="side-filter-box" data-testid="target-worlds">
            <div className="sub-sec-title">目标世界存档</div>
            {saves.error !== null ? (
              <ErrorNotice
                compact
                text={`读取存档列表失败：${userMessage(saves.error)}`}
                onRetry={() => void loadSaves(root, target.id, 'saves')}
              />
            ) : worlds.length > 0 ? (
              <select
                className="input input-sm"
                aria-label="目标世界存档"
                value={chosenSave}
                onChange={(e) => setTargetSave(e.target.value)}
              >
                {worlds.map((w) => (
                  <option key={w.file_name} value={w.file_name}>
                    {w.name || w.file_name}
                  </option>
                ))}
              </select>
            ) : saves.loading ? (
              <span className="muted small">正在读取存档…</span>
            ) : (
              <p className="muted small">当前客户端暂无存档，请先导入或创建地图</p>
            )}
          </div>
        )}
      </div>

      <section className="sub-main sub-stack" aria-label="资源列表">
        <div className="market-top">
          <form className="search-box market-search" role="search" onSubmit={submit}>
            <Search size={15} />
            <input
              className="input"
              value={searchText}
              aria-label="搜索资源"
              placeholder={
                world
                  ? '支持中文搜索地图，如：空岛 / 单方块 / 跑酷 / 解密 / 现代城市…'
                  : '支持中文或英文搜索，如：暮色森林 / 拔刀剑 / 机械动力 / 农夫乐事 / 枪械 / JEI…'
              }
              onChange={(e) => setText(e.target.value)}
            />
            {searchText !== '' && (
              <button type="button" className="btn btn-sm" onClick={() => searchFor('')}>
                清除
              </button>
            )}
            <button type="submit" className="btn btn-primary btn-sm">
              搜索
            </button>
          </form>
          <select className="input input-sm" aria-label="排序" value={sortBy} onChange={(e) => setSortBy(e.target.value)}>
            {sortOptions.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </div>

        {marketKind === 'mod' && (
          <div className="cat-strip" role="group" aria-label="模组分类">
            {marketCategories.map((c) => (
              <button
                type="button"
                key={c.id}
                className={`cat-chip${category === c.id ? ' on' : ''}`}
                aria-pressed={category === c.id}
                onClick={() => setCategory(c.id)}
              >
                {c.label}
              </button>
            ))}
          </div>
        )}

        {(world || marketKind === 'mod') && (
          <div className="hot-tags">
            <span className="hot-label">
              <Flame size={14} /> 大家都在搜：
            </span>
            {(world ? hotWorldKeywords : hotModKeywords).map((k) => (
              <button
                type="button"
                key={k}
                className={`tag-pill${searchText === k ? ' on' : ''}`}
                onClick={() => searchFor(k)}
              >
                {k}
              </button>
            ))}
          </div>
        )}

        {/* A search that failed with nothing kept found nothing to count. */}
        {(res.error === null || res.hits.length > 0) && (
          <div className="muted small" data-testid="market-total">
            共检索到约 {formatCount(res.totalHits)} 款资源（点击卡片可看预览大图）
          </div>
        )}

        {res.error !== null && !res.loading && (
          <ErrorNotice
            testId="market-error"
            text={`获取资源列表失败：${userMessage(res.error)}`}
            hint={res.hits.length > 0 ? '下面是上次获取到的结果。' : '请检查网络后重试。'}
            onRetry={() => runSearch()}
          />
        )}
        {res.notice !== null && !res.loading && (
          <div className="market-notice" role="status" data-testid="market-notice">
            <TriangleAlert size={15} />
            {tidyMessage(res.notice)}
          </div>
        )}

        {res.loading ? (
          <CardGridSkeleton count={9} />
        ) : (
          <div className="res-grid" data-testid="market-grid">
            {res.hits.length === 0 && res.error === null && res.answered && (
              <div className="empty market-empty">
                没有找到符合筛选条件的资源
                {onlyCompatible && target && (
                  <button type="button" className="btn btn-sm" onClick={() => setOnlyCompatible(false)}>
                    取消「仅显示当前版本适配」查看全部结果
                  </button>
                )}
              </div>
            )}
            {res.hits.map((item) => (
              <article
                key={item.uid}
                className="card res-card"
                data-uid={item.uid}
                aria-label={item.title}
                onClick={() => openDetail(item)}
              >
                <div className="res-card-top">
                  <ItemIcon item={item} />
                  <div className="res-meta">
                    <div className="res-title" title={item.title}>
                      {item.title}
                    </div>
                    <div className="muted tiny">
                      {sourceTag(item, false)} {item.author} · {formatCount(item.downloads)} 下载
                    </div>
                  </div>
                </div>
                <p className="res-desc">{item.cn_summary || item.summary}</p>
                <div className="res-foot" onClick={(e) => e.stopPropagation()}>
                  <button type="button" className="btn btn-sm" onClick={() => openDetail(item)}>
                    <Eye size={14} /> 详情
                  </button>
                  {installButton(item, installLabel)}
                </div>
              </article>
            ))}
          </div>
        )}

        {res.moreError !== null && (
          <ErrorNotice
            compact
            testId="market-more-error"
            text={`加载更多资源失败：${userMessage(res.moreError)}`}
            onRetry={() => void results.more(buildSearchReq(choice(textRef.current), 0))}
          />
        )}
        {moreShown && !res.loading && (
          <div className="market-more">
            <button
              type="button"
              className="btn"
              disabled={res.loadingMore}
              onClick={() => void results.more(buildSearchReq(choice(textRef.current), 0))}
            >
              {res.loadingMore ? (
                <>
                  <LoaderCircle size={15} className="spin" />
                  正在加载更多…
                </>
              ) : (
                `加载更多资源（已显示 ${res.hits.length} / ${formatCount(res.totalHits)}）`
              )}
            </button>
          </div>
        )}
      </section>

      {detailItem && (
        <DetailDialog
          item={detailItem}
          installButton={installButton(detailItem, world ? '一键安装该地图' : '一键安装')}
          onClose={() => setDetailItem(null)}
        />
      )}
    </div>
  );
}

/** One project's detail: its summaries, then its gallery and game versions as they arrive. */
function DetailDialog({ item, installButton, onClose }: { item: MarketItem; installButton: ReactNode; onClose: () => void }) {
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
            text={`加载截图与支持版本失败：${userMessage(detail.error)}`}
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
