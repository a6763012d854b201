// The resource market: Modrinth and CurseForge content in six kinds, searched with a data-source
// switch, categories, suggested keywords and an order, filtered to the selected instance, page
// by page; an item's detail with its screenshots and game versions; installs into the selected
// instance (a data pack into one of its worlds) or, for a modpack, as a new instance.
//
// The page is its parts: the side column (kinds, source, target instance and world), the search
// bar and the results; the search state lives in `useMarketSearch`, the worlds in
// `useTargetWorlds`, the cards' pieces and the detail in DiscoverParts.

import { useState } from 'react';
import {
  Compass,
  Database,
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
import { CardGridSkeleton } from '../components/Skeleton';
import { useAppModel, useInstances } from '../state/app';
import { failedText, tidyMessage } from '../state/errors';
import { formatCount, loaderName } from '../state/format';
import { hotModKeywords, hotWorldKeywords, marketCategories, marketKinds, platformOptions, sortOptions, type MarketKind } from '../state/market';
import { DetailDialog, InstallButton, ItemIcon, sourceTag } from './DiscoverParts';
import { InstancesError } from './InstancesError';
import { useMarketSearch, useTargetWorlds, type MarketSearch, type TargetWorlds } from './useMarketSearch';
import './DiscoverPage.css';

const kindIcons: Record<MarketKind, LucideIcon> = {
  mod: Package,
  world: MapIcon,
  modpack: Compass,
  resourcepack: Globe,
  shader: Sparkles,
  datapack: Database,
};

export function DiscoverPage({ kind, query }: { kind?: string; query?: string }) {
  const app = useAppModel();
  const search = useMarketSearch(kind, query);
  const { marketKind, target } = search;
  const worlds = useTargetWorlds(marketKind, target?.id ?? null);
  const [detailItem, setDetailItem] = useState<MarketItem | null>(null);

  const install = (item: MarketItem) => {
    if (marketKind === 'modpack') void app.market.installModpack(item);
    else void app.market.installInto(item, marketKind, target, worlds.chosenSave);
  };
  const world = marketKind === 'world';

  return (
    <div className="split-page discover-page">
      <MarketSide search={search} worlds={worlds} />
      <section className="sub-main sub-stack" aria-label="资源列表">
        <MarketSearchBar search={search} />
        <MarketResults
          search={search}
          installLabel={world ? '安装地图' : '一键安装'}
          onInstall={install}
          onOpen={setDetailItem}
        />
      </section>
      {detailItem && (
        <DetailDialog
          item={detailItem}
          installButton={<InstallButton item={detailItem} label={world ? '一键安装该地图' : '一键安装'} onInstall={install} />}
          onClose={() => setDetailItem(null)}
        />
      )}
    </div>
  );
}

/** The side column: the kinds, the data source, the instance installed into and its worlds. */
function MarketSide({ search, worlds }: { search: MarketSearch; worlds: TargetWorlds }) {
  const app = useAppModel();
  const instances = useInstances();
  const { marketKind, target, platform, onlyCompatible } = search;
  const world = marketKind === 'world';
  const filterLoader = marketKind === 'mod' && target && target.loader !== 'Vanilla' ? ` ${target.loader}` : '';
  return (
    <div className="sub-side">
      <div className="sub-sec-title">资源专区</div>
      {marketKinds.map(({ value, label }) => {
        const Icon = kindIcons[value];
        return (
          <SideItem key={value} active={marketKind === value} onClick={() => search.chooseKind(value)}>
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
            if (!world) search.setPlatform(value);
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
            <input type="checkbox" checked={onlyCompatible} onChange={(e) => search.setOnlyCompatible(e.target.checked)} />
            仅显示适配 {target?.game_version}
            {filterLoader}
          </label>
        </div>
      )}

      {marketKind === 'datapack' && target && <WorldChoice worlds={worlds} />}
    </div>
  );
}

/** The world of the selected instance a data pack goes into. */
function WorldChoice({ worlds: { saves, worlds, chosenSave, setTargetSave, reload } }: { worlds: TargetWorlds }) {
  return (
    <div className="side-filter-box" data-testid="target-worlds">
      <div className="sub-sec-title">目标世界存档</div>
      {saves.error !== null ? (
        <ErrorNotice compact text={failedText('读取存档列表', saves.error)} onRetry={reload} />
      ) : worlds.length > 0 ? (
        <select className="input input-sm" aria-label="目标世界存档" value={chosenSave} onChange={(e) => setTargetSave(e.target.value)}>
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
  );
}

/** The search box, the order, the mod categories and the suggested keywords. */
function MarketSearchBar({ search }: { search: MarketSearch }) {
  const { marketKind, searchText, sortBy, category } = search;
  const world = marketKind === 'world';
  return (
    <>
      <div className="market-top">
        <form className="search-box market-search" role="search" onSubmit={search.submit}>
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
            onChange={(e) => search.setText(e.target.value)}
          />
          {searchText !== '' && (
            <button type="button" className="btn btn-sm" onClick={() => search.searchFor('')}>
              清除
            </button>
          )}
          <button type="submit" className="btn btn-primary btn-sm">
            搜索
          </button>
        </form>
        <select className="input input-sm" aria-label="排序" value={sortBy} onChange={(e) => search.setSortBy(e.target.value)}>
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
              onClick={() => search.setCategory(c.id)}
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
            <button type="button" key={k} className={`tag-pill${searchText === k ? ' on' : ''}`} onClick={() => search.searchFor(k)}>
              {k}
            </button>
          ))}
        </div>
      )}
    </>
  );
}

/** The count, the failure or notice, the cards and the next page. */
function MarketResults({
  search,
  installLabel,
  onInstall,
  onOpen,
}: {
  search: MarketSearch;
  installLabel: string;
  onInstall: (item: MarketItem) => void;
  onOpen: (item: MarketItem) => void;
}) {
  const { res, onlyCompatible, target } = search;
  const moreShown = res.hits.length > 0 && res.hits.length < res.totalHits;
  return (
    <>
      {/* A search that failed with nothing kept found nothing to count; one under way has not counted yet. */}
      {!res.loading && (res.error === null || res.hits.length > 0) && (
        <div className="muted small" data-testid="market-total">
          共检索到约 {formatCount(res.totalHits)} 款资源（点击卡片可看预览大图）
        </div>
      )}

      {res.error !== null && !res.loading && (
        <ErrorNotice
          testId="market-error"
          text={failedText('获取资源列表', res.error)}
          hint={res.hits.length > 0 ? '下面是上次获取到的结果。' : '请检查网络后重试，或稍后再试。'}
          onRetry={() => search.runSearch()}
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
                <button type="button" className="btn btn-sm" onClick={() => search.setOnlyCompatible(false)}>
                  取消「仅显示当前版本适配」查看全部结果
                </button>
              )}
            </div>
          )}
          {res.hits.map((item) => (
            <article key={item.uid} className="card res-card" data-uid={item.uid} aria-label={item.title} onClick={() => onOpen(item)}>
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
                <button type="button" className="btn btn-sm" onClick={() => onOpen(item)}>
                  <Eye size={14} /> 详情
                </button>
                <InstallButton item={item} label={installLabel} onInstall={onInstall} />
              </div>
            </article>
          ))}
        </div>
      )}

      {res.moreError !== null && (
        <ErrorNotice compact testId="market-more-error" text={failedText('加载更多资源', res.moreError)} onRetry={search.more} />
      )}
      {moreShown && !res.loading && (
        <div className="market-more">
          <button type="button" className="btn" disabled={res.loadingMore} onClick={search.more}>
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
    </>
  );
}
