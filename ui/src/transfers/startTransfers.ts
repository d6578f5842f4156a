// What the main screen starts for transfers: the download and upload managers (given the lists
// restored at start), the batch transfers and the panel's selections. Returns the function that ends them (the main screen goes away on sign-out).
import { startBatches } from "./batches";
import { startDownloads } from "./downloads";
import { adoptRestoredTransfers } from "./keepTransfers";
import { clearSelection, followSelections } from "./transferOps";
import { startUploads } from "./uploads";

export function startTransfers(): () => void {
  const stopDownloads = startDownloads();
  const stopUploads = startUploads();
  adoptRestoredTransfers();
  const stopBatches = startBatches();
  const stopSelections = followSelections();
  return () => {
    stopSelections();
    clearSelection("uploads");
    clearSelection("downloads");
    stopBatches();
    stopUploads();
    stopDownloads();
  };
}
