// What the main screen starts for transfers: the download and upload managers (given the lists
// restored at start), the batch transfers, the panel's selections and the header's transfers
// button. Returns the function that ends them (the main screen goes away on sign-out).
import { useSlots } from "../library/slots";
import { startBatches } from "./batches";
import { startDownloads } from "./downloads";
import { adoptRestoredTransfers } from "./keepTransfers";
import { clearSelection, followSelections } from "./transferOps";
import { startUploads } from "./uploads";
import { TransfersButton } from "./TransfersButton";

export function startTransfers(): () => void {
  const stopDownloads = startDownloads();
  const stopUploads = startUploads();
  adoptRestoredTransfers();
  const stopBatches = startBatches();
  const stopSelections = followSelections();
  useSlots.setState({ transfersButton: <TransfersButton /> });
  return () => {
    useSlots.setState({ transfersButton: null });
    stopSelections();
    clearSelection("uploads");
    clearSelection("downloads");
    stopBatches();
    stopUploads();
    stopDownloads();
  };
}
