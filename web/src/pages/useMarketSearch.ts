// The state of the market page without its markup: the search the page shows (kind, source,
// category, text, order, the instance filter) with its results, and the worlds a data pack can
// go into.

import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { useAppModel, useCurrentInstance, useSettings } from '../state/app';
import {
  buildSearchReq,
  createMarketResults,
  isMarketKind,
  worldChoices,
  type MarketKind,
  type SearchChoice,
} from '../state/market';
import { useRequest } from '../state/request';
import { useStore } from '../state/store';

export function useMarketSearch(kind?: string, query?: string) {
  const app = useAppModel();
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
        // Only this search's own failure: one superseded meanwhile reports nothing. The page
        // shows it once, in its notice; the log keeps the whole text.
        const error = outcome === 'failed' ? results.state.get().error : null;
        if (error) app.log.push('error', `获取资源列表失败：${error}`);
      });
    },
    [results, choice, app],
  );

  // A new search for a new kind, source, category, filter, order or instance.
  useEffect(() => {
    runSearch();
  }, [runSearch]);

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
  const more = () => void results.more(buildSearchReq(choice(textRef.current), 0));

  return {
    target,
    marketKind,
    chooseKind,
    platform,
    setPlatform,
    category,
    setCategory,
    searchText,
    setText,
    sortBy,
    setSortBy,
    onlyCompatible,
    setOnlyCompatible,
    res,
    runSearch,
    submit,
    searchFor,
    more,
  };
}

export type MarketSearch = ReturnType<typeof useMarketSearch>;

/** The worlds of the selected instance a data pack can go into, read while data packs are shown. */
export function useTargetWorlds(marketKind: MarketKind, targetId: string | null) {
  const app = useAppModel();
  const root = useSettings().root;
  const [saves, loadSaves, savesRequest] = useRequest(app.api.listFiles);
  const [targetSave, setTargetSave] = useState('');

  useEffect(() => {
    if (marketKind !== 'datapack' || !targetId) return;
    // The worlds listed for another instance or root are never offered (nor installed into) here,
    // not while this one's list loads nor when it cannot be read.
    savesRequest.reset();
    void loadSaves(root, targetId, 'saves');
  }, [marketKind, targetId, root, loadSaves, savesRequest]);

  const worlds = useMemo(() => worldChoices(saves.data), [saves.data]);
  const chosenSave = worlds.some((w) => w.file_name === targetSave) ? targetSave : (worlds[0]?.file_name ?? '');
  const reload = () => {
    if (targetId) void loadSaves(root, targetId, 'saves');
  };
  return { saves, worlds, chosenSave, setTargetSave, reload };
}

export type TargetWorlds = ReturnType<typeof useTargetWorlds>;
